#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
