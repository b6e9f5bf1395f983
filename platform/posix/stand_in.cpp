#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system.h"

extern char** environ;

namespace qb::platform {
namespace {

// Set by the stand-in for the host program: the stand-in's pid.
constexpr const char* kStandInVariable = "QUILLBAY_STAND_IN";
constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t gHost = 0;
volatile sig_atomic_t gEarly = 0;  // a signal that came before the host was there

void passOn(int signal) {
  if (gHost > 0) {
    kill(static_cast<pid_t>(gHost), signal);
  } else {
    gEarly = signal;
  }
}

// Ends this process the way the host ended, so the shell or launcher sees the same status.
[[noreturn]] void endLike(int status) {
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    // The host's own core, if any, is the one that matters.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// What is left of the host's process group once the host has ended is the web engine's helpers
// (the network process, the page's sandbox and web process, the bus proxy) and the sandbox
// check's bubblewrap: the guard and the server have groups of their own. A host that ended in
// order has ended its page already and the rest follows within moments; one that was killed or
// crashed left a page that may be stuck and runs on. Either way nothing of it outlives the
// program: the rest is killed, at once after a killed host, after a short grace otherwise. The
// group's id can't be taken by another process while any member is left, so the signal reaches
// no stranger.
// Whether a process of `group` still runs (zombies, which only wait to be reaped, don't count).
bool groupRuns(pid_t group) {
  DIR* proc = opendir("/proc");
  if (!proc) return kill(-group, 0) == 0;
  bool runs = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::FILE* stat = std::fopen((std::string("/proc/") + entry->d_name + "/stat").c_str(), "r");
    if (!stat) continue;
    char text[512] = {};
    size_t got = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[got] = '\0';
    // "pid (comm) state ppid pgrp ...": the name may hold anything, so read after its last ')'.
    const char* after = std::strrchr(text, ')');
    char state = 0;
    int parent = 0, processGroup = 0;
    if (after && std::sscanf(after + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
        processGroup == group && state != 'Z' && state != 'X') {
      runs = true;
      break;
    }
  }
  closedir(proc);
  return runs;
}

// Waits up to `milliseconds` for `group` to have no running process; whether it has none.
bool groupEndsWithin(pid_t group, int milliseconds) {
  constexpr int kStepMilliseconds = 20;
  for (int waited = 0; groupRuns(group); waited += kStepMilliseconds) {
    if (waited >= milliseconds) return false;
    const timespec step = {0, kStepMilliseconds * 1000000L};
    nanosleep(&step, nullptr);
  }
  return true;
}

void endWhatTheHostLeft(pid_t host, int status) {
  constexpr int kGraceMilliseconds = 2000;
  if (!WIFSIGNALED(status) && groupEndsWithin(host, kGraceMilliseconds)) return;
  kill(-host, SIGKILL);
  // kill() delivers a SIGKILL but does not wait for it to be carried out: the stand-in ends once
  // the group has.
  groupEndsWithin(host, kGraceMilliseconds);
}

}  // namespace

void runAsStandIn(const std::string& program, char* const argv[]) {
  std::vector<std::string> variables;
  const std::string prefix = std::string(kStandInVariable) + "=";
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) variables.emplace_back(*entry);
  }
  variables.push_back(prefix + std::to_string(getpid()));
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  struct sigaction forward = {};
  forward.sa_handler = passOn;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  for (int signal : kPassedOn) sigaction(signal, &forward, nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t host = 0;
  int failed = posix_spawn(&host, program.c_str(), nullptr, &attributes, argv, environment.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    std::fprintf(stderr, "quillbay: couldn't start the window: %s\n", std::strerror(failed));
    _exit(1);
  }
  gHost = host;
  if (gEarly != 0) kill(host, gEarly);
  int status = 0;
  while (waitpid(host, &status, 0) < 0) {
    if (errno != EINTR) _exit(1);
  }
  endWhatTheHostLeft(host, status);
  endLike(status);
}

void adoptStandIn() {
  const char* standIn = std::getenv(kStandInVariable);
  if (!standIn) return;
  std::string expected = standIn;
  unsetenv(kStandInVariable);  // not for the server or anything the host opens
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A stand-in that died before that request took effect will never pass anything on.
  if (std::to_string(getppid()) != expected) {
    std::fprintf(stderr, "quillbay: the program that started the window is gone\n");
    _exit(1);
  }
}

}  // namespace qb::platform
