// A folder's changes as a descriptor the main loop watches: inotify. Linux only.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace qb::platform {

// A non-blocking, close-on-exec descriptor that becomes readable when a file in `path` is
// created, written, closed after writing or moved in; invalid when the folder can't be watched.
// Closing it waits for the kernel's grace period, about 15 ms.
UniqueFd watchFolderChanges(const std::string& path);

// The names of the files the changes waiting on `fd` are about, in their order; none when nothing
// is waiting (EAGAIN, EINTR: the next wake-up reads again).
std::vector<std::string> readFolderChanges(int fd);

}  // namespace qb::platform
