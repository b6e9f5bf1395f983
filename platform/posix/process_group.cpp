#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace qb::platform {
namespace {

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t gApplication = 0;

void passOn(int signal) {
  if (gApplication > 0) kill(static_cast<pid_t>(gApplication), signal);
}

// Ends this process the way the application ended, so the shell or launcher sees the same status.
[[noreturn]] void endLike(int status) {
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    // The application's own core, if any, is the one that matters.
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

void runInOwnProcessGroup() {
  sigset_t quitSignals;
  sigset_t before;
  sigemptyset(&quitSignals);
  for (int signal : kPassedOn) sigaddset(&quitSignals, signal);
  // Held back across the fork, so that none arrives before the stand-in knows whom to pass it to.
  sigprocmask(SIG_BLOCK, &quitSignals, &before);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    // Unsplit, the program still works; only a Ctrl+C also reaches the web engine's helpers.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  if (child == 0) {
    setpgid(0, 0);
    // A stand-in killed outright leaves nobody to pass signals on: the application goes with it,
    // and its server with it (the server's own parent-death signal).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  // Also set here: whichever of the two runs first, the group exists before anyone signals it.
  setpgid(child, child);
  gApplication = child;
  struct sigaction forward = {};
  forward.sa_handler = passOn;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  for (int signal : kPassedOn) sigaction(signal, &forward, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigprocmask(SIG_UNBLOCK, &quitSignals, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) _exit(1);
  }
  endLike(status);
}

}  // namespace qb::platform
