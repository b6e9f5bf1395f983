#include "platform/glib/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/glib/child_internal.h"
#include "platform/glib/main_loop.h"
#include "platform/linux/channel.h"
#include "platform/linux/pidfd.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/system.h"

namespace qb::platform::glib {

namespace detail {
namespace {

// Bounds one wake-up so a chatty child cannot hold the loop. Bytes left over keep the descriptor
// readable and bring another wake-up: 100 KiB of output needs at least two.
constexpr size_t kReadChunk = 64 * 1024;

// errno values and GLib's spawn errors for them, both ways.
constexpr std::pair<int, GSpawnError> kSpawnErrors[] = {
    {EACCES, G_SPAWN_ERROR_ACCES},
    {EPERM, G_SPAWN_ERROR_PERM},
    {E2BIG, G_SPAWN_ERROR_TOO_BIG},
    {ENOEXEC, G_SPAWN_ERROR_NOEXEC},
    {ENAMETOOLONG, G_SPAWN_ERROR_NAMETOOLONG},
    {ENOENT, G_SPAWN_ERROR_NOENT},
    {ENOMEM, G_SPAWN_ERROR_NOMEM},
    {ENOTDIR, G_SPAWN_ERROR_NOTDIR},
    {ELOOP, G_SPAWN_ERROR_LOOP},
    {ETXTBSY, G_SPAWN_ERROR_TXTBUSY},
    {EIO, G_SPAWN_ERROR_IO},
    {ENFILE, G_SPAWN_ERROR_NFILE},
    {EMFILE, G_SPAWN_ERROR_MFILE},
    {EINVAL, G_SPAWN_ERROR_INVAL},
    {EISDIR, G_SPAWN_ERROR_ISDIR},
    {ELIBBAD, G_SPAWN_ERROR_LIBBAD},
};

gboolean onOutputReadable(gint fd, GIOCondition, gpointer data) {
  // A reference of its own keeps the reader alive until this function returns, whatever the
  // handler destroys.
  std::shared_ptr<OutputReader> reader = *static_cast<std::shared_ptr<OutputReader>*>(data);
  std::string chunk(kReadChunk, '\0');
  ssize_t count;
  do {
    count = read(fd, chunk.data(), chunk.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
  // The watch is released, not reset: returning G_SOURCE_REMOVE already destroys the source, and
  // the UniqueSource must not remove it a second time.
  if (count <= 0) {
    // End of file (every write end closed) or a broken pipe: read no more.
    reader->watch.release();
    reader->fd.reset();
    return G_SOURCE_REMOVE;
  }
  chunk.resize(static_cast<size_t>(count));
  // The local copy keeps the function alive if it destroys the child object, whose destructor
  // resets reader->handler. With no handler the bytes are dropped, but the pipe still empties, so
  // the child does not block on a full one.
  if (auto handler = reader->handler) {
    invokeGuarded("child output", [&] { (*handler)(std::move(chunk)); });
  }
  return G_SOURCE_CONTINUE;
}

// Builds the null-terminated array an exec takes. The pointers borrow from `strings`, which must
// outlive the result and stay unchanged.
std::vector<gchar*> cStrings(const std::vector<std::string>& strings) {
  std::vector<gchar*> result;
  result.reserve(strings.size() + 1);
  for (const auto& s : strings) result.push_back(const_cast<gchar*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

}  // namespace

// An exit(3) gives {Exit, 3}, a death by SIGKILL {UncaughtSignal, 9}.
Termination terminationFromWaitStatus(int status) {
  if (WIFSIGNALED(status)) return {Termination::Reason::UncaughtSignal, WTERMSIG(status)};
  if (WIFEXITED(status)) return {Termination::Reason::Exit, WEXITSTATUS(status)};
  return {Termination::Reason::Unknown, 0};
}

int stopSignal(StopRequest request) {
  switch (request) {
    case StopRequest::Interrupt:
      return SIGINT;
    case StopRequest::Terminate:
      break;
    case StopRequest::Kill:
      return SIGKILL;
  }
  return SIGTERM;
}

pid_t reapChild(pid_t pid, int& status) {
  pid_t result;
  do {
    result = waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

GSpawnError spawnErrorOf(int code) {
  for (const auto& [number, spawnError] : kSpawnErrors) {
    if (number == code) return spawnError;
  }
  return G_SPAWN_ERROR_FAILED;
}

SpawnError execError(int code) {
  return SpawnError{g_quark_to_string(G_SPAWN_ERROR), spawnErrorOf(code),
                    std::string("Failed to execute child process: ") + g_strerror(code)};
}

// Searches the table from right to left. `error` must not be null; another domain, or a spawn code
// without a row, falls back on GLib's own message.
std::string spawnErrorReason(const GError* error) {
  if (error->domain == G_SPAWN_ERROR) {
    for (const auto& [number, spawnError] : kSpawnErrors) {
      if (spawnError == error->code) return g_strerror(number);
    }
  }
  return error->message;
}

std::shared_ptr<OutputReader> watchOutput(UniqueFd readEnd, OutputHandler handler) {
  auto reader = std::make_shared<OutputReader>();
  reader->fd = std::move(readEnd);
  if (handler) reader->handler = std::make_shared<const OutputHandler>(std::move(handler));
  // The source owns a heap-allocated shared_ptr, deleted by the destroy function when the source
  // goes. That reference keeps the reader draining after the child object has let go of it.
  reader->watch.reset(g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, reader->fd.get(),
      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onOutputReadable,
      new std::shared_ptr<OutputReader>(reader),
      [](gpointer data) { delete static_cast<std::shared_ptr<OutputReader>*>(data); }));
  return reader;
}

namespace {

GError* spawnFailure(GSpawnError code, const char* format, const std::string& name, int number) {
  return g_error_new(G_SPAWN_ERROR, code, format, name.c_str(), g_strerror(number));
}

// The same start without a fork (platform::spawnWithoutFork), for a child with no set-up of the
// caller's to run: GLib forks to close the child's other descriptors, milliseconds once the web
// engine is loaded (the guard is started before the window). Its failures as GLib's.
void startWithoutFork(const std::vector<std::string>& argv, std::vector<std::string> envp,
                      const SpawnSpec& launchSpec, bool ownProcessGroup, int output, int extraFd,
                      Spawned& spawned) {
  // As GLib reports it: a folder the child can't enter is a failed change of folder.
  const std::string& folder = launchSpec.workingDirectory;
  if (!folder.empty()) {
    struct stat folderStat {};
    int code = 0;
    if (stat(folder.c_str(), &folderStat) != 0) {
      code = errno;
    } else if (!S_ISDIR(folderStat.st_mode)) {
      code = ENOTDIR;
    } else if (access(folder.c_str(), X_OK) != 0) {
      code = errno;
    }
    if (code != 0) {
      spawned.error.reset(spawnFailure(G_SPAWN_ERROR_CHDIR,
                                       "Failed to change to directory “%s” (%s)", folder, code));
      return;
    }
  }
  SpawnRequest request;
  request.argv = argv;
  request.environment = std::move(envp);
  request.folder = folder;
  request.output = output;
  request.errors = output;
  request.channel = extraFd;
  request.ownProcessGroup = ownProcessGroup;
  QuickSpawn started = platform::spawnWithoutFork(request);
  if (started.pid < 0) {
    spawned.error.reset(spawnFailure(spawnErrorOf(started.error),
                                     "Failed to execute child process “%s” (%s)", argv[0],
                                     started.error));
    return;
  }
  spawned.pid = started.pid;
}

}  // namespace

Spawned spawnWithPipe(const std::vector<std::string>& argv, const SpawnSpec& launchSpec,
                      void (*childSetup)(void*), void* childSetupData, int extraFd, int extraTarget,
                      bool ownProcessGroup) {
  Spawned spawned;
  std::vector<std::string> envp;
  envp.reserve(launchSpec.environment.size());
  for (const auto& [name, value] : launchSpec.environment) envp.push_back(name + "=" + value);
  auto argvC = cStrings(argv);
  auto envpC = cStrings(envp);

  int fds[2];
  if (!makePipe(fds)) {
    const int code = errno;
    spawned.error.reset(
        g_error_new(G_FILE_ERROR, g_file_error_from_errno(code), "pipe: %s", g_strerror(code)));
    return spawned;
  }
  UniqueFd readEnd(fds[0]);
  const UniqueFd writeEnd(fds[1]);
  const gint sourceFds[] = {extraFd};
  const gint targetFds[] = {extraTarget};
  const gsize fdCount = extraFd >= 0 ? 1 : 0;
  if (!childSetup && (extraFd < 0 || extraTarget == STDERR_FILENO + 1)) {
    startWithoutFork(argv, envp, launchSpec, ownProcessGroup, writeEnd.get(), extraFd, spawned);
    if (spawned.error) return spawned;
    fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    spawned.output = std::move(readEnd);
    return spawned;
  }
  if (ownProcessGroup) {
    spawned.error.reset(g_error_new(G_SPAWN_ERROR, G_SPAWN_ERROR_INVAL,
                                    "a child of its own group takes no set-up of the caller's"));
    return spawned;
  }
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL);
  // The write end is close-on-exec here; GLib dup2()s it onto 1 and 2 in the child, and closes
  // every other descriptor there.
  if (!g_spawn_async_with_pipes_and_fds(
          launchSpec.workingDirectory.empty() ? nullptr : launchSpec.workingDirectory.c_str(),
          argvC.data(), envpC.data(), flags, childSetup, childSetupData, -1, writeEnd.get(),
          writeEnd.get(), fdCount ? sourceFds : nullptr, fdCount ? targetFds : nullptr, fdCount,
          &spawned.pid, nullptr, nullptr, nullptr, &error)) {
    spawned.error.reset(error);
    return spawned;
  }
  fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
  spawned.output = std::move(readEnd);
  return spawned;
}

}  // namespace detail

namespace {

using detail::EndHandler;

// A direct child's state, shared between the ChildProcess object and its child watch so that
// either may go first.
struct DirectState {
  pid_t pid = -1;
  UniqueFd pidfd;  // invalid when the kernel has no pidfd_open, and once reaped
  UniqueSource childWatch;
  std::shared_ptr<detail::OutputReader> output;
  std::optional<Termination> termination;  // set once reaped
  std::shared_ptr<const EndHandler> endHandler;
};

using DirectPtr = std::shared_ptr<DirectState>;

// Marks the child as reaped. From here `termination` answers for it, and sendSignal does nothing.
void recordEnd(DirectState& state, Termination end) {
  state.termination = end;
  state.pidfd.reset();
}

void onChildEnded(GPid, gint waitStatus, gpointer data) {
  DirectPtr state = *static_cast<DirectPtr*>(data);
  state->childWatch.release();  // the watch removes itself after this callback
  recordEnd(*state, detail::terminationFromWaitStatus(waitStatus));
  // Moving the handler out makes it run once. The end is recorded before the call, so the handler
  // already sees isRunning() as false.
  if (auto handler = std::move(state->endHandler)) {
    invokeGuarded("child end", [&] { (*handler)(); });
  }
}

// Whether the child has ended, without reaping it.
bool hasEnded(const DirectState& state) {
  if (state.termination) return true;
  if (state.pidfd.valid()) return pidfdEnded(state.pidfd.get());
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid != 0;
}

// Takes the reaping over from the child watch once the child is known to have ended; the end
// callback, if still set, is posted rather than called re-entrantly.
void reapNow(const DirectPtr& state) {
  if (state->termination) return;
  state->childWatch.reset();
  int status = 0;
  const pid_t result = detail::reapChild(state->pid, status);
  // ECHILD: something else reaped it and its status is lost.
  recordEnd(*state, result < 0 ? Termination{Termination::Reason::Unknown, 0}
                               : detail::terminationFromWaitStatus(status));
  if (auto handler = std::move(state->endHandler)) {
    postToMainContext([handler] { (*handler)(); });
  }
}

class DirectChild final : public ChildProcess {
 public:
  explicit DirectChild(DirectPtr state) : state_(std::move(state)) {}
  // Drops the handlers only. The loop's sources hold the shared state, so draining and reaping
  // carry on without this object.
  ~DirectChild() override {
    state_->output->handler.reset();
    state_->endHandler.reset();
  }

  int processIdentifier() const override { return state_->pid; }

  // May reap the child and post the end handler, although it is const: the changes are in the
  // shared state.
  bool isRunning() const override {
    if (state_->termination) return false;
    if (!hasEnded(*state_)) return true;
    reapNow(state_);
    return false;
  }

  // Does not look at the process: empty until the child watch, isRunning() or waitForExit() has
  // recorded the end.
  std::optional<Termination> termination() const override { return state_->termination; }

  void clearTerminationHandler() override { state_->endHandler.reset(); }

  void requestStop(StopRequest request) override {
    if (state_->termination) return;
    const int signal = detail::stopSignal(request);
    // Through the pidfd when there is one: it names this process even if a stray waitpid
    // elsewhere reaped it and its pid was reused.
    if (state_->pidfd.valid() &&
        signalThroughPidfd(state_->pidfd.get(), signal) != PidfdSignal::NotSent) {
      return;
    }
    kill(state_->pid, signal);
  }

  bool waitForExit(double seconds) override {
    if (state_->termination) return true;
    const double deadline = monotonicSeconds() + std::max(seconds, 0.0);
    for (;;) {
      if (hasEnded(*state_)) {
        reapNow(state_);
        return true;
      }
      const double left = deadline - monotonicSeconds();
      if (left <= 0) return false;
      if (state_->pidfd.valid()) {
        // Rounded up so the last wait does not spin; EINTR just loops.
        pidfdEnded(state_->pidfd.get(), static_cast<int>(std::min(left * 1000.0 + 1, 1e9)));
      } else {
        // No pidfd on this kernel: a short sleep between checks.
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
    }
  }

 private:
  DirectPtr state_;
};

SpawnResult launchDirectChild(const SpawnSpec& launchSpec, ChildCallbacks callbacks) {
  std::vector<std::string> argv = {launchSpec.executable};
  argv.insert(argv.end(), launchSpec.arguments.begin(), launchSpec.arguments.end());
  detail::Spawned spawned = detail::spawnWithPipe(argv, launchSpec, launchSpec.childSetup,
                                                  launchSpec.childSetupData, -1, -1);
  SpawnResult result;
  if (spawned.error) {
    result.error = SpawnError{g_quark_to_string(spawned.error->domain), spawned.error->code,
                              spawned.error->message};
    return result;
  }
  auto state = std::make_shared<DirectState>();
  state->pid = spawned.pid;
  state->pidfd = UniqueFd(openPidfd(spawned.pid));  // not reaped before the watch runs: ours
  if (callbacks.ended)
    state->endHandler = std::make_shared<const EndHandler>(std::move(callbacks.ended));
  // Both sources are in place before the loop can run again, so nothing is missed.
  state->output = detail::watchOutput(std::move(spawned.output), std::move(callbacks.output));
  state->childWatch.reset(
      g_child_watch_add_full(G_PRIORITY_DEFAULT, spawned.pid, onChildEnded, new DirectPtr(state),
                             [](gpointer data) { delete static_cast<DirectPtr*>(data); }));
  result.process = std::make_unique<DirectChild>(std::move(state));
  return result;
}

}  // namespace

void reapAdoptedOrphansOnTheLoop(int childEnded) {
  if (childEnded < 0) return;
  // Never removed: it serves as long as the program runs.
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, childEnded, G_IO_IN,
      [](gint fd, GIOCondition, gpointer) -> gboolean {
        invokeGuarded("adopted orphans", [&] { reapAdoptedOrphans(fd); });
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
}

SpawnResult launchChild(const SpawnSpec& launchSpec, ChildCallbacks callbacks) {
  if (launchSpec.guard) return detail::launchGuardedChild(launchSpec, std::move(callbacks));
  return launchDirectChild(launchSpec, std::move(callbacks));
}

}  // namespace qb::platform::glib
