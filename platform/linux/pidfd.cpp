/*
 * Opens, polls and signals pidfds, using raw system calls to open and signal. Built without those
 * call numbers, opening answers -1 and signalling NotSent, so the caller can take its other way.
 */
#include "platform/linux/pidfd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qb::platform {

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

bool pidfdEnded(int pidfd, int milliseconds) {
  struct pollfd entry = {pidfd, POLLIN, 0};
  // A pidfd polls readable once its process ends; a timeout gives 0.
  return poll(&entry, 1, milliseconds) > 0;
}

PidfdSignal signalThroughPidfd(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  if (syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0) return PidfdSignal::Sent;
  if (errno == ESRCH) return PidfdSignal::Gone;
#else
  (void)pidfd;
  (void)signal;
#endif
  return PidfdSignal::NotSent;
}

}  // namespace qb::platform
