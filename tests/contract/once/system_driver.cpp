// system.h's calls that only a whole program can make, for the system contract:
//   system_driver places               the installed places, a line each
//   system_driver replace PROGRAM ...  says its pid, then becomes PROGRAM with the arguments
//   system_driver orphans              adopts orphans and reaps or ends a sandbox's, saying each
//   step system_driver host URI             a host under the stand-in: adopts it, asks it to open
//   URI,
//                                      then waits to be ended
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/system.h"

extern char** environ;

namespace {

using namespace qb::platform;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Whether `condition` came true within ten seconds, looked at every few milliseconds: what is
// waited for here (a process's parent, its state) is no event this program can wait on.
bool within(const std::function<bool()>& condition) {
  for (int step = 0; step < 2000; ++step) {
    if (condition()) return true;
    const timespec pause = {0, 5 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return condition();
}

// /proc/PID/stat's state and parent; state 0 once the process is reaped.
struct Stat {
  char state = 0;
  int parent = 0;
};
Stat statOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(file, text);
  Stat stat;
  const auto after = text.rfind(')');
  if (after != std::string::npos)
    std::sscanf(text.c_str() + after + 1, " %c %d", &stat.state, &stat.parent);
  return stat;
}

bool readable(int fd) {
  pollfd watched = {fd, POLLIN, 0};
  return poll(&watched, 1, 0) == 1;
}

// A sandbox's inner process orphaned to this one: `unshare` starts it as the first process of a
// pid namespace of its own (in a user namespace, as bubblewrap does, so that no privilege is
// needed) and is killed. The inner process's pid, 0 when that failed.
int adoptedSandboxProcess() {
  std::string program = "/usr/bin/unshare";
  std::vector<std::string> words = {program,      "--user", "--map-root-user", "--pid", "--fork",
                                    "/bin/sleep", "60"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t outer = 0;
  if (posix_spawn(&outer, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
  int inner = 0;
  within([&] {
    std::ifstream children("/proc/" + std::to_string(outer) + "/task/" + std::to_string(outer) +
                           "/children");
    return static_cast<bool>(children >> inner);
  });
  kill(outer, SIGKILL);
  waitpid(outer, nullptr, 0);
  if (inner <= 0 || !within([&] { return statOf(inner).parent == getpid(); })) return 0;
  return inner;
}

int orphans() {
  const int childEnded = adoptOrphans();
  if (childEnded < 0) return 1;
  // A child of this process's own namespace, ended and left for its waiter.
  const pid_t plain = fork();
  if (plain == 0) _exit(7);
  within([&] { return statOf(plain).state == 'Z'; });

  const int inner = adoptedSandboxProcess();
  if (inner == 0) return 1;
  say("adopted");
  reapAdoptedOrphans(childEnded);
  say(statOf(inner).state != 0 ? "running one left" : "running one reaped");
  say(readable(childEnded) ? "not emptied" : "emptied");
  kill(inner, SIGKILL);
  say(within([&] { return readable(childEnded); }) ? "told" : "not told");
  reapAdoptedOrphans(childEnded);
  say(within([&] { return statOf(inner).state == 0; }) ? "ended one reaped" : "ended one left");
  say(statOf(plain).state == 'Z' ? "plain left" : "plain taken");

  const int running = adoptedSandboxProcess();
  if (running == 0) return 1;
  endAdoptedSandboxProcesses();
  say(statOf(running).state == 0 ? "sandbox ended" : "sandbox left");
  say(statOf(plain).state == 'Z' ? "plain left" : "plain taken");
  int status = 0;
  if (waitpid(plain, &status, 0) == plain && WIFEXITED(status)) {
    say("plain " + std::to_string(WEXITSTATUS(status)));
  }
  return 0;
}

int host(const std::string& uri) {
  adoptStandIn();
  say("host " + std::to_string(processId()));
  say(!environmentVariable("QUILLBAY_STAND_IN") && !environmentVariable("QUILLBAY_STAND_IN_CHANNEL")
          ? "marks gone"
          : "marks left");
  say(openThroughStandIn("") ? "empty sent" : "empty refused");
  say(openThroughStandIn(uri) ? "sent" : "not sent");
  for (;;) pause();
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "places") {
    say(resourceDirectory());
    say(hostProgram());
    say(guardProgram());
    return 0;
  }
  if (mode == "replace" && argc > 2) {
    say(std::to_string(processId()));
    replaceProcess(argv[2], argv + 2);
    return 1;
  }
  if (mode == "orphans") return orphans();
  if (mode == "host" && argc > 2) return host(argv[2]);
  return 2;
}
