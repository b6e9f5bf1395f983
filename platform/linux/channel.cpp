/*
 * Makes pipes and socket pairs with one system call each, and carries one descriptor beside
 * ordinary bytes over a socket. Sending and receiving both build a OneDescriptorMessage on the
 * stack, which points at the caller's bytes and at its own control buffer. The sender fills that
 * buffer with one SCM_RIGHTS entry; the receiver walks the entries the kernel left in it.
 */
#include "platform/linux/channel.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qb::platform {

namespace {

// A message of some bytes with room for one descriptor beside them.
struct OneDescriptorMessage {
  OneDescriptorMessage(void* data, std::size_t size) : bytes{data, size} {
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  // Points into itself.
  OneDescriptorMessage(const OneDescriptorMessage&) = delete;
  OneDescriptorMessage& operator=(const OneDescriptorMessage&) = delete;

  iovec bytes;
  // Aligned because the CMSG macros read it as a cmsghdr; CMSG_SPACE counts the header and padding
  // too.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
};

}  // namespace

bool makePipe(int ends[2]) {
  return pipe2(ends, O_CLOEXEC) == 0;
}

bool makeStreamSocketPair(int ends[2]) {
  return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
}

ssize_t sendWithDescriptor(int channel, const void* data, std::size_t size, int fd) {
  // iovec has no const form; sendmsg only reads the bytes.
  OneDescriptorMessage sending(const_cast<void*>(data), size);
  cmsghdr* header = CMSG_FIRSTHDR(&sending.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  ssize_t sent;
  do {
    sent = sendmsg(channel, &sending.message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // May be less than `size` on a stream socket: the rest is not sent here.
  return sent;
}

ssize_t receiveWithDescriptor(int channel, void* data, std::size_t size, UniqueFd& passed) {
  OneDescriptorMessage received(data, size);
  msghdr& message = received.message;
  const ssize_t count = recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  // `passed` is left untouched on end of file or failure.
  if (count <= 0) return count;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    passed.reset(fd);
  }
  return count;
}

}  // namespace qb::platform
