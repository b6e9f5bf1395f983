// What the two kinds of child (child_process.cpp: direct; guarded_child.cpp: through the guard)
// share: the spawn with its output pipe, the output reader and the wait status.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib/owned.h"
#include "platform/platform.h"

namespace qb::platform::glib::detail {

using OutputHandler = std::function<void(std::string)>;
using EndHandler = std::function<void()>;

Termination terminationFromWaitStatus(int status);
// The signal that carries a stop request: SIGINT, SIGTERM or SIGKILL.
int stopSignal(StopRequest request);

// Waits for the child `pid` to end and reaps it (waitpid, again after EINTR): `pid` with its wait
// status in `status`, or -1 (ECHILD: something else reaped it).
pid_t reapChild(pid_t pid, int& status);

// GLib's spawn error for an exec's errno, and the errno text for a GLib spawn error.
SpawnError execError(int code);
std::string spawnErrorReason(const GError* error);

// The read end of the output pipe, watched on the default context: each wake-up reads what is
// there (at most 64 KiB) and hands it to `handler`; at end of file the watch ends and the read
// end is closed. Held by its watch and by the child object, so either may go first.
struct OutputReader {
  UniqueFd fd;
  UniqueSource watch;
  std::shared_ptr<const OutputHandler> handler;
};
std::shared_ptr<OutputReader> watchOutput(UniqueFd readEnd, OutputHandler handler);

// `argv[0]` run with the SpawnSpec's folder and environment, standard input from the null device,
// standard output and error one pipe, `extraFd` (when not -1) as descriptor `extraTarget`, nothing
// else inherited, not reaped by GLib; in a process group of its own when asked. Through
// posix_spawn, or, with a set-up to run in the child, a fork and exec through GLib.
struct Spawned {
  GPid pid = 0;
  UniqueFd output;  // the pipe's read end, non-blocking
  UniqueError error;
};
Spawned spawnWithPipe(const std::vector<std::string>& argv, const SpawnSpec& launchSpec,
                      void (*childSetup)(void*), void* childSetupData, int extraFd, int extraTarget,
                      bool ownProcessGroup = false);

SpawnResult launchGuardedChild(const SpawnSpec& launchSpec, ChildCallbacks callbacks);

}  // namespace qb::platform::glib::detail
