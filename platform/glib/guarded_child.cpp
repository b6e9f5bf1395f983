// A child started through the guard (platform/server_guard.h): the ChildProcess stands for the
// child behind the guard; its end is the guard's Ended report. When the guard ends first, this
// side finishes the stop road on the child's process group.
#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/glib/child_internal.h"
#include "platform/glib/child_process.h"
#include "platform/glib/main_loop.h"
#include "platform/linux/channel.h"
#include "platform/linux/pidfd.h"
#include "platform/linux/proc.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/stop_sequence.h"
#include "platform/server_guard.h"
#include "platform/stop_limits.h"
#include "platform/termination_text.h"

namespace qb::platform::glib {

namespace {

using detail::EndHandler;
using GuardEndHandler = std::function<void(Termination)>;

// The guard answers at once; one that says nothing for this long is taken as broken.
constexpr double kGuardStartLimit = 10.0;
// How often the group is looked at while the host finishes a road or reaps what it adopted.
constexpr guint kRoadTickMs = 50;

// A stop road the host runs itself, counted while it runs: finishStopRoads waits for them all.
// Main thread only.
class RunningRoad {
 public:
  RunningRoad() { ++running_; }
  ~RunningRoad() { --running_; }
  RunningRoad(const RunningRoad&) = delete;
  RunningRoad& operator=(const RunningRoad&) = delete;

  static int running() { return running_; }

 private:
  static inline int running_ = 0;
};

struct GuardedState {
  pid_t server = -1;
  pid_t guard = -1;
  double stopWait = 5.0;
  std::string addressFile;  // the guard deletes it when the host goes; after its death, this side
  UniqueFd channel;
  UniqueFd serverPidfd;  // the guard's pidfd of the server; invalid on kernels without pidfds
  UniqueSource channelWatch;
  UniqueSource guardWatch;
  UniqueSource roadTimer;
  std::shared_ptr<detail::OutputReader> output;
  std::string inbox;                    // report bytes not yet making a whole record
  std::optional<Termination> end;       // the server's, as the guard reported it
  bool endReported = false;             // the end handler's turn is over
  std::optional<Termination> guardEnd;  // the guard ended before it reported the server's end
  // The host's part once the server's end is near: reaping what it adopted from the group and,
  // when the guard died first, the stop sequence too (`sequence`).
  std::optional<StopSequence> sequence;
  std::optional<RunningRoad> running;  // while the road is this side's and not over
  double roadStart = 0;
  std::shared_ptr<const EndHandler> endHandler;
  std::shared_ptr<const GuardEndHandler> guardEndHandler;
};

using StatePtr = std::shared_ptr<GuardedState>;

void freeStateRef(gpointer data) {
  delete static_cast<StatePtr*>(data);
}

// Seconds as the guard reads them: the same digits under any locale.
std::string secondsText(double seconds) {
  char text[32];
  auto [end, error] =
      std::to_chars(text, text + sizeof text, std::max(seconds, 0.0), std::chars_format::fixed, 3);
  return error == std::errc() ? std::string(text, end) : std::string("5");
}

// Reads what the guard has sent; true at end of file (the guard is gone).
bool readReports(GuardedState& state) {
  char buffer[64];
  bool endOfFile = false;
  for (;;) {
    const ssize_t count = recv(state.channel.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) endOfFile = true;
    if (count <= 0) break;
    state.inbox.append(buffer, static_cast<size_t>(count));
  }
  while (state.inbox.size() >= sizeof(GuardReport)) {
    GuardReport report;
    std::memcpy(&report, state.inbox.data(), sizeof report);
    state.inbox.erase(0, sizeof report);
    if (report.kind == GuardReport::Ended && !state.end) {
      state.end = detail::terminationFromWaitStatus(report.value);
    }
  }
  return endOfFile;
}

void startRoad(const StatePtr& state);

// The end handler, once: called from the loop, or posted when the caller is inside a method.
void reportEnd(const StatePtr& state, bool posted) {
  if (state->endReported) return;
  state->endReported = true;
  state->channelWatch.reset();
  startRoad(state);  // reaps what this process adopts from the group meanwhile
  auto handler = std::move(state->endHandler);
  if (!handler) return;
  if (posted) {
    postToMainContext([handler] { (*handler)(); });
  } else {
    invokeGuarded("child end", [&] { (*handler)(); });
  }
}

// The guard ended without reporting the server's end: the server's SIGINT came with the guard's
// death (its parent-death signal); the rest of the road is this side's.
void guardEnded(const StatePtr& state, int waitStatus, bool statusKnown, bool posted) {
  if (state->guardEnd || state->endReported) return;
  state->guardEnd = statusKnown ? detail::terminationFromWaitStatus(waitStatus)
                                : Termination{Termination::Reason::Unknown, 0};
  state->endReported = true;  // the server's own end is never reported now
  state->endHandler.reset();
  state->channelWatch.reset();
  state->sequence.emplace(state->stopWait);
  state->sequence->interruptedAt(monotonicSeconds());
  state->sequence->goOnAlone();
  startRoad(state);
  auto handler = std::move(state->guardEndHandler);
  if (!handler) return;
  const Termination guardEnd = *state->guardEnd;
  if (posted) {
    postToMainContext([handler, guardEnd] { (*handler)(guardEnd); });
  } else {
    invokeGuarded("guard end", [&] { (*handler)(guardEnd); });
  }
}

// The guard is known to be gone (its channel closed): reap it here, so the wait returns at once.
void reapGuardNow(const StatePtr& state) {
  state->guardWatch.reset();
  int status = 0;
  const pid_t result = detail::reapChild(state->guard, status);
  if (state->end) {
    reportEnd(state, true);
  } else {
    guardEnded(state, status, result == state->guard, true);
  }
}

// One look at the group: reaps what this process adopted from it, sends the stop signals that
// are due when the road is this side's, and says whether there is anything left to do.
bool roadStep(GuardedState& state) {
  const double now = monotonicSeconds();
  const pid_t self = getpid();
  bool serverGone = !state.serverPidfd.valid() ? false : pidfdEnded(state.serverPidfd.get());
  bool othersLive = false;
  bool serverListed = false;
  for (const GroupMember& member : groupMembers(state.server)) {
    if (member.pid == state.server) {
      serverListed = true;
      if (member.zombie) serverGone = true;
      continue;
    }
    // Adopted (this process is a subreaper) and ended: by pid, never waitpid(-1).
    if (member.zombie && member.parent == self) {
      waitpid(member.pid, nullptr, WNOHANG);
      continue;
    }
    if (!member.zombie) othersLive = true;
  }
  if (!serverListed) serverGone = true;

  if (state.sequence) {
    // The server is reaped only once nothing of its group is left (below): its group id is its
    // own while anything is signalled.
    const StopSequence::Answer answer = state.sequence->step({now, serverGone, othersLive});
    if (answer.signal) kill(-state.server, answer.signal);
  }

  if (serverGone && !othersLive) {
    // The server last, so its group id stays ours while anything of the group is signalled.
    int status = 0;
    if (waitpid(state.server, &status, WNOHANG) == state.server && !state.end) {
      state.end = detail::terminationFromWaitStatus(status);
    }
    if (state.sequence || !state.guardWatch) return false;
  }
  // Never forever: a group member this process cannot end or reap does not hold it.
  return now < state.roadStart + StopLimits{state.stopWait}.road();
}

gboolean onRoadTick(gpointer data) {
  StatePtr state = *static_cast<StatePtr*>(data);
  bool more = false;
  invokeGuarded("stop road", [&] { more = roadStep(*state); });
  if (more) return G_SOURCE_CONTINUE;
  state->roadTimer.release();
  // A server that outlived its guard may have written its address (a token) meanwhile.
  if (state->sequence && !state->addressFile.empty()) unlink(state->addressFile.c_str());
  state->running.reset();
  return G_SOURCE_REMOVE;
}

void startRoad(const StatePtr& state) {
  state->roadStart = monotonicSeconds();
  if (state->sequence && !state->running) state->running.emplace();
  if (state->roadTimer) return;
  state->roadTimer.reset(g_timeout_add_full(G_PRIORITY_DEFAULT, kRoadTickMs, onRoadTick,
                                            new StatePtr(state), freeStateRef));
}

gboolean onChannelReadable(gint, GIOCondition, gpointer data) {
  StatePtr state = *static_cast<StatePtr*>(data);
  const bool endOfFile = readReports(*state);
  if (state->end) {
    state->channelWatch.release();
    reportEnd(state, false);
    return G_SOURCE_REMOVE;
  }
  if (endOfFile) {
    // The guard died without a word; its child watch tells how.
    state->channelWatch.release();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void onGuardExited(GPid, gint waitStatus, gpointer data) {
  StatePtr state = *static_cast<StatePtr*>(data);
  state->guardWatch.release();  // the watch removes itself after this callback
  // The guard reports before it ends, so a report still unread comes first.
  if (state->channel.valid()) readReports(*state);
  if (state->end) {
    reportEnd(state, false);
  } else {
    guardEnded(state, waitStatus, true, false);
  }
}

class GuardedChild final : public ChildProcess {
 public:
  explicit GuardedChild(StatePtr state) : state_(std::move(state)) {}
  ~GuardedChild() override {
    state_->output->handler.reset();
    state_->endHandler.reset();
    state_->guardEndHandler.reset();
  }

  int processIdentifier() const override { return state_->server; }

  bool isRunning() const override {
    if (!settled()) look(0);
    return !settled();
  }

  std::optional<Termination> termination() const override {
    return state_->endReported && !state_->guardEnd ? state_->end : std::nullopt;
  }

  void clearTerminationHandler() override { state_->endHandler.reset(); }

  void requestStop(StopRequest request) override {
    if (settled()) return;
    const auto signal = static_cast<unsigned char>(detail::stopSignal(request));
    ssize_t sent;
    do {
      sent = send(state_->channel.get(), &signal, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
  }

  bool waitForExit(double seconds) override {
    const double deadline = monotonicSeconds() + std::max(seconds, 0.0);
    while (!settled()) {
      const double left = deadline - monotonicSeconds();
      if (left <= 0) return false;
      look(static_cast<int>(std::min(left * 1000.0 + 1, 1e9)));
    }
    return true;
  }

 private:
  // The server's end was reported, or the guard's came first.
  bool settled() const { return state_->endReported; }

  // Waits up to `milliseconds` for the channel, then takes what it says.
  void look(int milliseconds) const {
    struct pollfd entry = {state_->channel.get(), POLLIN, 0};
    if (poll(&entry, 1, milliseconds) <= 0) return;  // EINTR: the caller looks again
    const bool endOfFile = readReports(*state_);
    if (state_->end) {
      reportEnd(state_, true);
    } else if (endOfFile) {
      reapGuardNow(state_);
    }
  }

  StatePtr state_;
};

// The guard's first report, read with a time limit: the server's pid and pidfd, or why it could
// not start.
struct GuardStart {
  pid_t server = 0;
  UniqueFd serverPidfd;
  std::optional<SpawnError> error;
};

GuardStart awaitGuardStart(int channel, pid_t guard, const std::string& program) {
  GuardStart start;
  GuardReport first;
  size_t got = 0;
  bool timedOut = false;
  const double deadline = monotonicSeconds() + kGuardStartLimit;
  while (got < sizeof first) {
    const double left = deadline - monotonicSeconds();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd entry = {channel, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left * 1000.0) + 1) <= 0) continue;
    const ssize_t count = receiveWithDescriptor(channel, reinterpret_cast<char*>(&first) + got,
                                                sizeof first - got, start.serverPidfd);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;
    got += static_cast<size_t>(count);
  }
  if (got == sizeof first && first.kind == GuardReport::Started && first.value > 0) {
    start.server = first.value;
    return start;
  }
  start.serverPidfd.reset();
  // Not started: the guard is ours and unreaped, so the signal cannot reach another process.
  if (!(got == sizeof first && first.kind == GuardReport::ExecFailed)) kill(guard, SIGKILL);
  int status = 0;
  detail::reapChild(guard, status);
  if (got == sizeof first && first.kind == GuardReport::ExecFailed) {
    start.error = detail::execError(first.value);
    return start;
  }
  std::string reason;
  if (timedOut) {
    reason = "it said nothing within " + std::to_string(static_cast<int>(kGuardStartLimit)) + " s";
  } else if (got == 0) {
    reason = "it ended before it started the server: " +
             describeEnd(detail::terminationFromWaitStatus(status));
  } else {
    reason = "its first report was not understood";
  }
  start.error = SpawnError{"quillbay-guard", 0, program + ": " + reason, true};
  return start;
}

}  // namespace

namespace detail {

SpawnResult launchGuardedChild(const SpawnSpec& launchSpec, ChildCallbacks callbacks) {
  SpawnResult result;
  const SpawnSpec::Guard& guard = *launchSpec.guard;
  std::vector<std::string> argv = {guard.program, secondsText(guard.stopWait), guard.addressFile,
                                   launchSpec.executable};
  argv.insert(argv.end(), launchSpec.arguments.begin(), launchSpec.arguments.end());

  int ends[2];
  if (!makeStreamSocketPair(ends)) {
    const int code = errno;
    result.error = SpawnError{g_quark_to_string(G_FILE_ERROR), g_file_error_from_errno(code),
                              guard.program + ": socketpair: " + g_strerror(code), true};
    return result;
  }
  UniqueFd channel(ends[0]);
  UniqueFd guardEnd(ends[1]);
  // A group of its own, so a terminal's Ctrl+C never reaches the guard.
  Spawned spawned = spawnWithPipe(argv, launchSpec, nullptr, nullptr, guardEnd.get(),
                                  kGuardChannelFd, /*ownProcessGroup=*/true);
  guardEnd.reset();
  if (spawned.error) {
    result.error = SpawnError{g_quark_to_string(spawned.error->domain), spawned.error->code,
                              guard.program + ": " + spawnErrorReason(spawned.error.get()), true};
    return result;
  }

  GuardStart started = awaitGuardStart(channel.get(), spawned.pid, guard.program);
  if (started.error) {
    result.error = std::move(started.error);
    return result;
  }

  auto state = std::make_shared<GuardedState>();
  state->server = started.server;
  state->guard = spawned.pid;
  state->stopWait = guard.stopWait;
  state->addressFile = guard.addressFile;
  state->channel = std::move(channel);
  state->serverPidfd = std::move(started.serverPidfd);
  if (callbacks.ended)
    state->endHandler = std::make_shared<const EndHandler>(std::move(callbacks.ended));
  if (callbacks.guardEnded) {
    state->guardEndHandler =
        std::make_shared<const GuardEndHandler>(std::move(callbacks.guardEnded));
  }
  // Every source is in place before the loop can run again, so nothing is missed.
  state->output = watchOutput(std::move(spawned.output), std::move(callbacks.output));
  state->channelWatch.reset(
      g_unix_fd_add_full(G_PRIORITY_DEFAULT, state->channel.get(),
                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         onChannelReadable, new StatePtr(state), freeStateRef));
  state->guardWatch.reset(g_child_watch_add_full(G_PRIORITY_DEFAULT, spawned.pid, onGuardExited,
                                                 new StatePtr(state), freeStateRef));
  result.process = std::make_unique<GuardedChild>(std::move(state));
  return result;
}

}  // namespace detail

void finishStopRoads(double seconds) {
  const double deadline = monotonicSeconds() + seconds;
  while (RunningRoad::running() > 0 && monotonicSeconds() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

}  // namespace qb::platform::glib
