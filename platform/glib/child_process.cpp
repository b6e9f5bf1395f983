#include "platform/glib/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/glib/main_loop.h"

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
  std::optional<Termination> termination;
  // Held by shared_ptr so a handler being called survives being cleared from inside itself.
  std::shared_ptr<const OutputHandler> output;
  std::shared_ptr<const EndHandler> endHandler;

  ~ChildState() {
    if (pidfd >= 0) close(pidfd);
    if (readFd >= 0) close(readFd);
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

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// Whether the child has ended, without reaping it.
bool hasEnded(const ChildState& state) {
  if (state.ended) return true;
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
void reapNow(const StatePtr& state) {
  if (state->reaped) return;
  if (state->childWatch != 0) {
    g_source_remove(state->childWatch);
    state->childWatch = 0;
  }
  int status = 0;
  pid_t result;
  // The child has ended (its pidfd is readable), so this returns at once.
  do {
    result = waitpid(state->pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  // ECHILD: someone else reaped it; the status is lost.
  if (result < 0) status = 0;
  recordEnd(*state, status);
  if (auto handler = std::move(state->endHandler)) {
    postToMainContext([handler] { (*handler)(); });
  }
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
      if (state_->pidfd >= 0) {
        struct pollfd entry = {state_->pidfd, POLLIN, 0};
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

}  // namespace

SpawnResult launchChild(const SpawnSpec& launchSpec, ChildCallbacks callbacks) {
  SpawnResult result;
  std::vector<std::string> argv{launchSpec.executable};
  argv.insert(argv.end(), launchSpec.arguments.begin(), launchSpec.arguments.end());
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

  GPid pid = 0;
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL);
  // The write end is close-on-exec here; GLib dup2()s it onto 1 and 2 in the child, and closes
  // every other descriptor there.
  gboolean spawned = g_spawn_async_with_pipes_and_fds(
      launchSpec.workingDirectory.empty() ? nullptr : launchSpec.workingDirectory.c_str(),
      argvC.data(), envpC.data(), flags, launchSpec.childSetup, launchSpec.childSetupData, -1,
      fds[1], fds[1], nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, &error);
  close(fds[1]);
  if (!spawned) {
    close(fds[0]);
    result.error = SpawnError{g_quark_to_string(error->domain), error->code, error->message};
    g_error_free(error);
    return result;
  }

  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->pidfd = openPidfd(pid);  // the child is not reaped before the watch runs: pid is ours
  state->readFd = fds[0];
  if (callbacks.output)
    state->output = std::make_shared<const OutputHandler>(std::move(callbacks.output));
  if (callbacks.ended)
    state->endHandler = std::make_shared<const EndHandler>(std::move(callbacks.ended));
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  // Both sources are in place before the loop can run again, so nothing is missed.
  state->outputWatch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fds[0],
                                          static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          onOutputReadable, new StatePtr(state), freeStateRef);
  state->childWatch = g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, onChildEnded,
                                             new StatePtr(state), freeStateRef);
  result.process = std::make_unique<GlibChildProcess>(std::move(state));
  return result;
}

}  // namespace qb::platform::glib
