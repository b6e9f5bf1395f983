#include "platform/server_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/channel.h"
#include "platform/linux/pidfd.h"
#include "platform/linux/proc.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/stop_sequence.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace qb::platform {
namespace {

void report(GuardReport::Kind kind, int value) {
  GuardReport record;
  record.kind = kind;
  record.value = value;
  // The host may be gone: then nobody needs to hear it (no SIGPIPE either).
  ssize_t sent;
  do {
    sent = send(kGuardChannelFd, &record, sizeof record, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
}

// Started, with the server's pidfd attached (SCM_RIGHTS) when there is one.
void reportStarted(pid_t server, int pidfd) {
  if (pidfd < 0) {
    report(GuardReport::Started, server);
    return;
  }
  GuardReport record;
  record.kind = GuardReport::Started;
  record.value = server;
  sendWithDescriptor(kGuardChannelFd, &record, sizeof record, pidfd);
}

// Whether a live process other than the leader still belongs to the group.
bool groupHasOthers(pid_t group) {
  for (const GroupMember& member : groupMembers(group)) {
    if (member.pid != group && !member.zombie) return true;
  }
  return false;
}

int waitStatusFrom(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return (info.si_status & 0xff) << 8;
    case CLD_DUMPED:
      return (info.si_status & 0x7f) | 0x80;
    default:
      return info.si_status & 0x7f;
  }
}

[[noreturn]] void startFailed(int error) {
  report(GuardReport::ExecFailed, error);
  _exit(127);
}

// In the forked child: the server's own group, ended with its guard, default signal handling;
// then the server itself. An exec failure's errno goes back through `reportFd`.
[[noreturn]] void execServer(char** serverArgv, pid_t guard, int reportFd) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGINT);
  if (getppid() != guard) raise(SIGINT);  // the guard died before the request took effect
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal : {SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGTERM})
    sigaction(signal, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(serverArgv[0], serverArgv);
  const int error = errno;
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// The server started, once its exec has succeeded; a failed start ends the guard (startFailed).
pid_t startServer(char** serverArgv) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) startFailed(errno);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const pid_t guard = getpid();
  const pid_t server = fork();
  if (server < 0) startFailed(errno);
  if (server == 0) execServer(serverArgv, guard, writeEnd.get());
  setpgid(server, server);  // either side may run first; the group exists before any signal
  writeEnd.reset();
  int error = 0;
  ssize_t got;
  do {
    got = read(readEnd.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  readEnd.reset();
  if (got == sizeof error) {
    waitpid(server, nullptr, 0);
    startFailed(error);
  }
  return server;
}

}  // namespace

void runServerGuard(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "quillbay-guard: STOP_WAIT ADDRESS_FILE EXECUTABLE [ARGUMENTS...]\n");
    _exit(2);
  }
  const double wait = std::max(std::strtod(argv[1], nullptr), 0.0);
  const std::string addressFile = argv[2];
  char** serverArgv = argv + 3;

  // Only the host's requests stop the server: a terminal's signals are not for the guard.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) sigaction(signal, &ignore, nullptr);
  fcntl(kGuardChannelFd, F_SETFD, FD_CLOEXEC);

  const pid_t server = startServer(serverArgv);
  // Opened while the server is surely unreaped, and passed on, so the host can name the server
  // without a pid-reuse window should this guard die first.
  const UniqueFd serverPidfd(openPidfd(server));
  const int pidfd = serverPidfd.get();
  reportStarted(server, pidfd);

  // The output pipe belongs to the server alone: its end of file is the server's to give.
  if (const UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC)); null.valid()) {
    dup2(null.get(), STDOUT_FILENO);
    dup2(null.get(), STDERR_FILENO);
  }

  // The server stays unreaped until the sequence is over, so its group id is ours to signal.
  StopSequence sequence(wait);
  bool hostGone = false;
  bool ended = false;
  for (;;) {
    if (!ended) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(server), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == server) {
        ended = true;
        report(GuardReport::Ended, waitStatusFrom(info));
      }
    }
    const double seen = monotonicSeconds();
    const StopSequence::Answer answer =
        sequence.step({seen, ended, ended && groupHasOthers(server)});
    if (answer.signal) kill(-server, answer.signal);
    if (sequence.over()) break;

    double timeout = answer.lookAgainAt ? std::max(*answer.lookAgainAt - seen, 0.0) : -1;
    // Nothing tells of a member's end, nor of the server's without a pidfd: look again shortly.
    if ((ended || pidfd < 0) && (timeout < 0 || timeout > 0.02)) timeout = 0.02;
    struct pollfd watched[2] = {{ended ? -1 : pidfd, POLLIN, 0},
                                {hostGone || ended ? -1 : kGuardChannelFd, POLLIN, 0}};
    const int milliseconds = timeout < 0 ? -1 : static_cast<int>(timeout * 1000.0) + 1;
    if (poll(watched, 2, milliseconds) < 0 && errno != EINTR) poll(nullptr, 0, 20);
    if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      unsigned char requests[16];
      const ssize_t n = recv(kGuardChannelFd, requests, sizeof requests, MSG_DONTWAIT);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          if (const int signal = sequence.ask(requests[i], monotonicSeconds()))
            kill(-server, signal);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        hostGone = true;
        sequence.goOnAlone();
        if (!addressFile.empty()) unlink(addressFile.c_str());
      }
    }
  }

  waitpid(server, nullptr, 0);
  // A server that wrote its address after the host had gone leaves no token behind either.
  if (hostGone && !addressFile.empty()) unlink(addressFile.c_str());
  _exit(0);
}

}  // namespace qb::platform
