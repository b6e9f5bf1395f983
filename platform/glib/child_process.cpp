#include "platform/glib/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/glib/main_loop.h"
#include "platform/server_guard.h"

namespace qb::platform::glib {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

using OutputHandler = std::function<void(std::string)>;
using EndHandler = std::function<void()>;

// Everything the GLib sources need; shared between the ChildProcess object and the sources so
// that either may go first.
struct ChildState {
  pid_t pid = -1;
  int pidfd = -1;  // -1 when the kernel has no pidfd_open
  int readFd = -1;
  guint outputWatch = 0;
  guint childWatch = 0;
  bool ended = false;   // the end was observed
  bool reaped = false;  // waitpid collected it; its pid is no longer ours
  // A guarded child: the guard's pid and the channel to it (platform/server_guard.h). The end is
  // the guard's Ended report; only when the guard itself dies without one is its own end used.
  pid_t guardPid = -1;
  int channelFd = -1;
  guint channelWatch = 0;
  std::string inbox;  // report bytes not yet making a whole record
  std::optional<Termination> termination;
  // Held by shared_ptr so a handler being called survives being cleared from inside itself.
  std::shared_ptr<const OutputHandler> output;
  std::shared_ptr<const EndHandler> endHandler;

  ~ChildState() {
    if (pidfd >= 0) close(pidfd);
    if (readFd >= 0) close(readFd);
    if (channelFd >= 0) close(channelFd);
  }
};

using StatePtr = std::shared_ptr<ChildState>;

Termination terminationFromWaitStatus(int status) {
  if (WIFSIGNALED(status)) return {Termination::Reason::UncaughtSignal, WTERMSIG(status)};
  if (WIFEXITED(status)) return {Termination::Reason::Exit, WEXITSTATUS(status)};
  return {Termination::Reason::Exit, status};
}

void freeStateRef(gpointer data) {
  delete static_cast<StatePtr*>(data);
}

void recordEnd(ChildState& state, int waitStatus) {
  state.ended = true;
  state.reaped = true;
  state.termination = terminationFromWaitStatus(waitStatus);
  if (state.pidfd >= 0) {
    close(state.pidfd);
    state.pidfd = -1;
  }
}

void onChildEnded(GPid, gint waitStatus, gpointer data) {
  StatePtr state = *static_cast<StatePtr*>(data);
  state->childWatch = 0;  // the watch removes itself after this callback
  recordEnd(*state, waitStatus);
  if (auto handler = std::move(state->endHandler)) {
    invokeGuarded("child end", [&] { (*handler)(); });
  }
}

gboolean onOutputReadable(gint fd, GIOCondition, gpointer data) {
  StatePtr state = *static_cast<StatePtr*>(data);
  std::string chunk(kReadChunk, '\0');
  ssize_t count;
  do {
    count = read(fd, chunk.data(), chunk.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
  if (count <= 0) {
    // End of file (every write end closed) or a broken pipe: read no more.
    state->outputWatch = 0;
    close(state->readFd);
    state->readFd = -1;
    return G_SOURCE_REMOVE;
  }
  chunk.resize(static_cast<size_t>(count));
  if (auto handler = state->output) {
    invokeGuarded("child output", [&] { (*handler)(std::move(chunk)); });
  }
  return G_SOURCE_CONTINUE;
}

// Whether the child has ended, without reaping it.
bool hasEnded(const ChildState& state) {
  if (state.ended) return true;
  if (state.channelFd >= 0) {
    // After Started, the guard sends nothing but Ended; end of file means the guard died.
    struct pollfd entry = {state.channelFd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
  }
  if (state.pidfd >= 0) {
    struct pollfd entry = {state.pidfd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
  }
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid != 0;
}

// Takes the reaping over from the child watch once the child is known to have ended.
bool takeReports(ChildState& state);

// Takes the reaping over from the child watch and reaps a process that has ended (its pidfd is
// readable), so the wait returns at once. ECHILD: someone else reaped it; the status is lost.
int reapEnded(ChildState& state, pid_t pid) {
  if (state.childWatch != 0) {
    g_source_remove(state.childWatch);
    state.childWatch = 0;
  }
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? 0 : status;
}

void reapNow(const StatePtr& state) {
  if (state->reaped) return;
  if (state->channelFd >= 0) {
    // The guard died without a word: its own end is the only one there is.
    if (!takeReports(*state)) recordEnd(*state, reapEnded(*state, state->guardPid));
    if (auto handler = std::move(state->endHandler)) {
      postToMainContext([handler] { (*handler)(); });
    }
    return;
  }
  recordEnd(*state, reapEnded(*state, state->pid));
  if (auto handler = std::move(state->endHandler)) {
    postToMainContext([handler] { (*handler)(); });
  }
}

// Reads what the guard has sent; true once its Ended report is in (the end is then recorded).
bool takeReports(ChildState& state) {
  char buffer[64];
  for (;;) {
    const ssize_t count = recv(state.channelFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    state.inbox.append(buffer, static_cast<size_t>(count));
  }
  while (state.inbox.size() >= sizeof(GuardReport)) {
    GuardReport report;
    std::memcpy(&report, state.inbox.data(), sizeof report);
    state.inbox.erase(0, sizeof report);
    if (report.kind == GuardReport::Ended && !state.ended) recordEnd(state, report.value);
  }
  return state.ended;
}

void reportEnd(ChildState& state) {
  if (auto handler = std::move(state.endHandler)) {
    invokeGuarded("child end", [&] { (*handler)(); });
  }
}

gboolean onChannelReadable(gint, GIOCondition, gpointer data) {
  StatePtr state = *static_cast<StatePtr*>(data);
  if (state->ended) {
    state->channelWatch = 0;
    return G_SOURCE_REMOVE;
  }
  if (takeReports(*state)) {
    state->channelWatch = 0;
    reportEnd(*state);
    return G_SOURCE_REMOVE;
  }
  // End of file without a report: the guard died; its child watch tells how.
  struct pollfd entry = {state->channelFd, POLLIN, 0};
  if (poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR))) {
    state->channelWatch = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void onGuardEnded(GPid, gint waitStatus, gpointer data) {
  StatePtr state = *static_cast<StatePtr*>(data);
  state->childWatch = 0;
  // The guard reports before it ends, so a report still unread comes first.
  if (state->ended || takeReports(*state)) {
    if (state->channelWatch != 0) {
      g_source_remove(state->channelWatch);
      state->channelWatch = 0;
      reportEnd(*state);
    }
    return;
  }
  recordEnd(*state, waitStatus);
  if (state->channelWatch != 0) {
    g_source_remove(state->channelWatch);
    state->channelWatch = 0;
  }
  reportEnd(*state);
}

class GlibChildProcess final : public ChildProcess {
 public:
  explicit GlibChildProcess(StatePtr state) : state_(std::move(state)) {}
  ~GlibChildProcess() override {
    state_->output.reset();
    state_->endHandler.reset();
  }

  int processIdentifier() const override { return state_->pid; }

  bool isRunning() const override {
    if (state_->ended) return false;
    if (!hasEnded(*state_)) return true;
    reapNow(state_);
    return false;
  }

  std::optional<Termination> termination() const override { return state_->termination; }

  void clearTerminationHandler() override { state_->endHandler.reset(); }

  void sendSignal(int signal) override {
    if (state_->reaped) return;
    if (state_->channelFd >= 0) {
      const auto request = static_cast<unsigned char>(signal);
      ssize_t sent;
      do {
        sent = send(state_->channelFd, &request, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (sent < 0 && errno == EINTR);
      return;
    }
    // Through the pidfd when there is one: it names this process even if a stray waitpid
    // elsewhere reaped it and its pid was reused.
#ifdef SYS_pidfd_send_signal
    if (state_->pidfd >= 0 &&
        syscall(SYS_pidfd_send_signal, state_->pidfd, signal, nullptr, 0) == 0) {
      return;
    }
    if (state_->pidfd >= 0 && errno == ESRCH) return;
#endif
    kill(state_->pid, signal);
  }

  void terminate() override {
    sendSignal(SIGTERM);
  }

  bool waitForExit(double seconds) override {
    if (state_->ended) return true;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(std::max(seconds, 0.0)));
    for (;;) {
      if (hasEnded(*state_)) {
        reapNow(state_);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      const int watched = state_->channelFd >= 0 ? state_->channelFd : state_->pidfd;
      if (watched >= 0) {
        struct pollfd entry = {watched, POLLIN, 0};
        // Rounded up so the last wait does not spin; EINTR just loops.
        poll(&entry, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
      } else {
        // No pidfd on this kernel: a short sleep between checks.
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
    }
  }

 private:
  StatePtr state_;
};

std::vector<gchar*> cStrings(const std::vector<std::string>& strings) {
  std::vector<gchar*> result;
  result.reserve(strings.size() + 1);
  for (const auto& s : strings) result.push_back(const_cast<gchar*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// GLib's own error for a failed exec, so a guarded start fails as an unguarded one would.
SpawnError execError(int code) {
  GSpawnError spawnCode = G_SPAWN_ERROR_FAILED;
  switch (code) {
    case EACCES:
      spawnCode = G_SPAWN_ERROR_ACCES;
      break;
    case EPERM:
      spawnCode = G_SPAWN_ERROR_PERM;
      break;
    case E2BIG:
      spawnCode = G_SPAWN_ERROR_TOO_BIG;
      break;
    case ENOEXEC:
      spawnCode = G_SPAWN_ERROR_NOEXEC;
      break;
    case ENAMETOOLONG:
      spawnCode = G_SPAWN_ERROR_NAMETOOLONG;
      break;
    case ENOENT:
      spawnCode = G_SPAWN_ERROR_NOENT;
      break;
    case ENOMEM:
      spawnCode = G_SPAWN_ERROR_NOMEM;
      break;
    case ENOTDIR:
      spawnCode = G_SPAWN_ERROR_NOTDIR;
      break;
    case ELOOP:
      spawnCode = G_SPAWN_ERROR_LOOP;
      break;
    case ETXTBSY:
      spawnCode = G_SPAWN_ERROR_TXTBUSY;
      break;
    case EIO:
      spawnCode = G_SPAWN_ERROR_IO;
      break;
    case ENFILE:
      spawnCode = G_SPAWN_ERROR_NFILE;
      break;
    case EMFILE:
      spawnCode = G_SPAWN_ERROR_MFILE;
      break;
    case EINVAL:
      spawnCode = G_SPAWN_ERROR_INVAL;
      break;
    case EISDIR:
      spawnCode = G_SPAWN_ERROR_ISDIR;
      break;
    case ELIBBAD:
      spawnCode = G_SPAWN_ERROR_LIBBAD;
      break;
    default:
      break;
  }
  return SpawnError{g_quark_to_string(G_SPAWN_ERROR), spawnCode,
                    std::string("Failed to execute child process: ") + g_strerror(code)};
}

// Seconds as the guard reads them: the same digits under any locale.
std::string secondsText(double seconds) {
  char text[32];
  auto [end, error] =
      std::to_chars(text, text + sizeof text, std::max(seconds, 0.0), std::chars_format::fixed, 3);
  return error == std::errc() ? std::string(text, end) : std::string("5");
}

// The guard's program, its stop wait and address file first when there is a guard; then the
// executable and its arguments.
std::vector<std::string> childArguments(const SpawnSpec& launchSpec) {
  std::vector<std::string> argv;
  if (const auto& guard = launchSpec.guard) {
    argv = {guard->program, secondsText(guard->stopWait), guard->addressFile};
  }
  argv.push_back(launchSpec.executable);
  argv.insert(argv.end(), launchSpec.arguments.begin(), launchSpec.arguments.end());
  return argv;
}

// The guard's first report, which it sends at once: the server's pid once it has started, or why
// it could not start.
struct GuardStart {
  pid_t server = 0;
  std::optional<SpawnError> error;
};

GuardStart awaitGuardStart(int channelFd) {
  GuardReport first;
  size_t got = 0;
  while (got < sizeof first) {
    ssize_t count = read(channelFd, reinterpret_cast<char*>(&first) + got, sizeof first - got);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    got += static_cast<size_t>(count);
  }
  if (got == sizeof first && first.kind == GuardReport::Started) return {first.value, {}};
  if (got == sizeof first && first.kind == GuardReport::ExecFailed) {
    return {0, execError(first.value)};
  }
  return {0, SpawnError{g_quark_to_string(G_SPAWN_ERROR), G_SPAWN_ERROR_FAILED,
                        "the guard ended before the child started"}};
}

// The watches on the output, the guard's channel (with a guard) and the end of the spawned
// process (`pid`: the guard or the child itself).
void watchChild(const StatePtr& state, GPid pid, bool guarded) {
  state->outputWatch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, state->readFd,
                                          static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          onOutputReadable, new StatePtr(state), freeStateRef);
  if (guarded) {
    state->channelWatch =
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, state->channelFd,
                           static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           onChannelReadable, new StatePtr(state), freeStateRef);
    state->childWatch = g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, onGuardEnded,
                                               new StatePtr(state), freeStateRef);
  } else {
    state->childWatch = g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, onChildEnded,
                                               new StatePtr(state), freeStateRef);
  }
}

}  // namespace

SpawnResult launchChild(const SpawnSpec& launchSpec, ChildCallbacks callbacks) {
  SpawnResult result;
  const auto& guard = launchSpec.guard;
  const std::vector<std::string> argv = childArguments(launchSpec);
  std::vector<std::string> envp;
  envp.reserve(launchSpec.environment.size());
  for (const auto& [name, value] : launchSpec.environment) envp.push_back(name + "=" + value);
  auto argvC = cStrings(argv);
  auto envpC = cStrings(envp);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    int code = errno;
    result.error = SpawnError{g_quark_to_string(G_FILE_ERROR), g_file_error_from_errno(code),
                              std::string("pipe: ") + g_strerror(code)};
    return result;
  }

  int channel[2] = {-1, -1};
  if (guard && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    int code = errno;
    close(fds[0]);
    close(fds[1]);
    result.error = SpawnError{g_quark_to_string(G_FILE_ERROR), g_file_error_from_errno(code),
                              std::string("socketpair: ") + g_strerror(code)};
    return result;
  }
  const gint sourceFds[] = {channel[1]};
  const gint targetFds[] = {kGuardChannelFd};
  const gsize fdCount = guard ? 1 : 0;

  GPid pid = 0;
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL);
  // The write end is close-on-exec here; GLib dup2()s it onto 1 and 2 in the child, and closes
  // every other descriptor there.
  gboolean spawned = g_spawn_async_with_pipes_and_fds(
      launchSpec.workingDirectory.empty() ? nullptr : launchSpec.workingDirectory.c_str(),
      argvC.data(), envpC.data(), flags, launchSpec.childSetup, launchSpec.childSetupData, -1,
      fds[1], fds[1], guard ? sourceFds : nullptr, guard ? targetFds : nullptr, fdCount, &pid,
      nullptr, nullptr, nullptr, &error);
  close(fds[1]);
  if (channel[1] >= 0) close(channel[1]);
  if (!spawned) {
    close(fds[0]);
    if (channel[0] >= 0) close(channel[0]);
    result.error = SpawnError{g_quark_to_string(error->domain), error->code, error->message};
    g_error_free(error);
    return result;
  }

  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  if (guard) {
    const GuardStart started = awaitGuardStart(channel[0]);
    if (started.error) {
      close(fds[0]);
      close(channel[0]);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.error = started.error;
      return result;
    }
    state->guardPid = pid;
    state->pid = started.server;
    state->channelFd = channel[0];
    fcntl(channel[0], F_SETFL, fcntl(channel[0], F_GETFL) | O_NONBLOCK);
  } else {
    state->pidfd = openPidfd(pid);  // the child is not reaped before the watch runs: pid is ours
  }
  state->readFd = fds[0];
  if (callbacks.output)
    state->output = std::make_shared<const OutputHandler>(std::move(callbacks.output));
  if (callbacks.ended)
    state->endHandler = std::make_shared<const EndHandler>(std::move(callbacks.ended));
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  // Both sources are in place before the loop can run again, so nothing is missed.
  watchChild(state, pid, guard.has_value());
  result.process = std::make_unique<GlibChildProcess>(std::move(state));
  return result;
}

}  // namespace qb::platform::glib
