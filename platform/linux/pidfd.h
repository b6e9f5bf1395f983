// Pidfds: a descriptor that names one process, not its number, so nothing reaches a later owner
// of the number once it was reaped. Linux only (pidfd_open, pidfd_send_signal); every caller has
// a way for a kernel without them.
#pragma once

namespace qb::platform {

// A close-on-exec pidfd for a child of the caller that is not yet reaped; -1 where the kernel has
// none. Waiting on it wakes the moment the child ends, with no pid-reuse window.
int openPidfd(int pid);

// Whether the process `pidfd` names has ended, waiting up to `milliseconds` for it (0: only a
// look). False too when the wait was interrupted.
bool pidfdEnded(int pidfd, int milliseconds = 0);

// Sends `signal` to the process `pidfd` names.
enum class PidfdSignal {
  Sent,
  Gone,     // it has ended (and may have been reaped): nothing to send to
  NotSent,  // no pidfd_send_signal on this kernel, or another failure: send it by number
};
PidfdSignal signalThroughPidfd(int pidfd, int signal);

}  // namespace qb::platform
