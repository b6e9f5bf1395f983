// The server's guard: a tiny program (libexec/quillbay/quillbay-guard) between the host and the
// server. It starts the server, answers the host's stop requests on the server's whole process
// group, passes the server's exact wait status back, and outlives the host: when the host ends
// in any way (its end of the channel closes), the guard finishes the stop road on its own, so
// the server never outlives the host. Implemented for Linux (platform/linux/server_guard.cpp); no
// window libraries.
//
// Command line: quillbay-guard STOP_WAIT ADDRESS_FILE EXECUTABLE [ARGUMENTS...]
//   STOP_WAIT     seconds between the steps of the stop road (SIGINT, SIGTERM, SIGKILL)
//   ADDRESS_FILE  deleted when the host is gone (it holds the server's token); may be empty
//   EXECUTABLE    the server, started with ARGUMENTS, the guard's environment, working folder
//                 and standard streams, as the leader of a new process group
//
// The channel is descriptor kGuardChannelFd, one end of a stream socket pair:
//   host to guard: one byte per request, the number of the signal to send (SIGINT, SIGTERM or
//                  SIGKILL). Each is sent at most once, to the server's process group, and only
//                  while the server is not yet reaped.
//   guard to host: GuardReport records: Started (the server's pid, with the guard's pidfd of the
//                  server attached as SCM_RIGHTS where the kernel has pidfds) or ExecFailed
//                  (errno) first, then Ended (the server's wait status) the moment it ends.
// End of file from the host starts the orphan road: SIGINT unless sent, SIGTERM STOP_WAIT after
// it unless sent, SIGKILL STOP_WAIT after that; the address file is deleted. Whatever road, once
// the server has ended, other members of its group get SIGTERM, then SIGKILL STOP_WAIT later;
// the server is reaped last, so its group id cannot be reused while it is signalled.
#pragma once

#include <cstdint>

namespace qb::platform {

inline constexpr int kGuardChannelFd = 3;

struct GuardReport {
  enum Kind : std::int32_t { Started = 1, ExecFailed = 2, Ended = 3 };
  std::int32_t kind = 0;
  std::int32_t value = 0;
};

// The guard program's whole life; never returns.
[[noreturn]] void runServerGuard(int argc, char* argv[]);

}  // namespace qb::platform
