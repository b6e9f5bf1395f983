#include "platform/linux/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/unique_fd.h"

namespace qb::platform {

namespace {

// A /proc entry's name as a process number; 0 when it names no process.
int processNumber(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  if (end == name || *end != '\0' || pid <= 0) return 0;
  return static_cast<int>(pid);
}

// A /proc file's whole text; nothing when it can't be opened. Plain reads, no streams: the guard
// reads /proc too and carries as little of the C++ library as it can.
std::optional<std::string> readWhole(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  return text;
}

// Every process number in `text`, in its order.
void appendNumbers(const std::string& text, std::vector<int>& numbers) {
  const char* at = text.c_str();
  for (;;) {
    char* end = nullptr;
    const long number = std::strtol(at, &end, 10);
    if (end == at) break;
    numbers.push_back(static_cast<int>(number));
    at = end;
  }
}

}  // namespace

std::optional<ProcessStat> processStat(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // The fields wanted are the first few: the rest of a longer line can be left unread.
  char buffer[512];
  const ssize_t count = read(fd.get(), buffer, sizeof buffer - 1);
  if (count <= 0) return std::nullopt;
  buffer[count] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold anything, so start after its last ')'.
  const char* after = std::strrchr(buffer, ')');
  ProcessStat stat;
  stat.pid = pid;
  if (!after || std::sscanf(after + 1, " %c %d %d", &stat.state, &stat.parent, &stat.group) != 3)
    return std::nullopt;
  return stat;
}

bool forEachProcess(const std::function<bool(const ProcessStat&)>& each) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  while (dirent* entry = readdir(proc)) {
    const int pid = processNumber(entry->d_name);
    if (pid == 0) continue;
    const std::optional<ProcessStat> stat = processStat(pid);
    if (stat && !each(*stat)) break;
  }
  closedir(proc);
  return true;
}

std::optional<std::vector<int>> listedChildren() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return std::nullopt;
  std::vector<int> children;
  bool listed = false;
  while (dirent* entry = readdir(tasks)) {
    if (processNumber(entry->d_name) == 0) continue;
    std::optional<std::string> list =
        readWhole(std::string("/proc/self/task/") + entry->d_name + "/children");
    if (!list) continue;
    listed = true;
    appendNumbers(*list, children);
  }
  closedir(tasks);
  if (!listed) return std::nullopt;
  return children;
}

bool inNestedPidNamespace(int pid) {
  const std::optional<std::string> status = readWhole("/proc/" + std::to_string(pid) + "/status");
  if (!status) return false;
  const std::string::size_type line = status->find("\nNSpid:");
  if (line == std::string::npos) return false;
  const std::string::size_type start = line + 7;
  const std::string::size_type stop = status->find('\n', start);
  std::vector<int> numbers;
  appendNumbers(status->substr(start, stop == std::string::npos ? stop : stop - start), numbers);
  return numbers.size() > 1;
}

std::string ownExecutable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof path)) return {};
  return std::string(path, static_cast<size_t>(length));
}

std::vector<GroupMember> groupMembers(int group) {
  std::vector<GroupMember> members;
  forEachProcess([&](const ProcessStat& stat) {
    if (stat.group == group) members.push_back({stat.pid, stat.parent, stat.ended()});
    return true;
  });
  return members;
}

}  // namespace qb::platform
