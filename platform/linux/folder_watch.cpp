/*
 * Sets one inotify watch on a folder and turns the raw events read from its descriptor into file
 * names. Each call reads once, at most 4096 bytes; events left over keep the descriptor readable.
 */
#include "platform/linux/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace qb::platform {

UniqueFd watchFolderChanges(const std::string& path) {
  UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return fd;
  if (inotify_add_watch(fd.get(), path.c_str(),
                        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    return UniqueFd();
  }
  return fd;
}

std::vector<std::string> readFolderChanges(int fd) {
  alignas(inotify_event) char buffer[4096];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  std::vector<std::string> names;
  if (count <= 0) return names;
  for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= count;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if (event->len > 0) names.emplace_back(event->name);
    // Events lie back to back: a 16-byte header with `len` 16 puts the next one 32 bytes on.
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return names;
}

}  // namespace qb::platform
