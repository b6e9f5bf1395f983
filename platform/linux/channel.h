// Pipes and socket pairs made close-on-exec from the start, and a descriptor passed over a
// socket (SCM_RIGHTS) that arrives close-on-exec: no moment in which a fork elsewhere in the
// process (the web engine's, GLib's) inherits them. Linux only (pipe2, SOCK_CLOEXEC,
// MSG_CMSG_CLOEXEC).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/posix/unique_fd.h"

namespace qb::platform {

// A pipe, both ends close-on-exec: read end first. False, with errno, when it can't be made.
bool makePipe(int ends[2]);

// A connected pair of stream sockets, both close-on-exec. False, with errno, when it can't be
// made.
bool makeStreamSocketPair(int ends[2]);

// Sends `size` bytes with `fd` attached (SCM_RIGHTS), never raising SIGPIPE, again after EINTR.
// What sendmsg answers.
ssize_t sendWithDescriptor(int channel, const void* data, std::size_t size, int fd);

// Receives up to `size` bytes without waiting; a descriptor sent along with them goes into
// `passed`, close-on-exec. What recvmsg answers: bytes, 0 at end of file, -1 with errno.
ssize_t receiveWithDescriptor(int channel, void* data, std::size_t size, UniqueFd& passed);

}  // namespace qb::platform
