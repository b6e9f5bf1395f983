// What /proc says of processes: the one reader of it, for the guard, the stand-in, the host's
// stop roads and its subreaper. Linux only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb::platform {

// The first fields of /proc/PID/stat.
struct ProcessStat {
  int pid = 0;
  char state = 0;  // 'R', 'S', ... 'Z' (a zombie), 'X' (dead)
  int parent = 0;
  int group = 0;
  // Ended, waiting to be reaped (or being reaped).
  bool ended() const { return state == 'Z' || state == 'X'; }
};

// `pid`'s stat; nothing when it is gone or unreadable.
std::optional<ProcessStat> processStat(int pid);

// Calls `each` with the stat of every process there is, until it answers false; false when /proc
// can't be listed.
bool forEachProcess(const std::function<bool(const ProcessStat&)>& each);

// This process's children as its threads' lists name them (a child is listed under the thread
// that started it, an adopted one under the one it was handed to): a few small files where the
// whole of /proc is hundreds. Nothing when the kernel keeps no lists.
std::optional<std::vector<int>> listedChildren();

// Whether `pid` lives in a pid namespace below the reader's: /proc/PID/status lists one number
// per namespace level on its NSpid line. False when unreadable (already reaped).
bool inNestedPidNamespace(int pid);

// The running executable's path (/proc/self/exe); "" when it can't be read.
std::string ownExecutable();

// A process of a process group, as /proc shows it.
struct GroupMember {
  int pid = 0;
  int parent = 0;
  bool zombie = false;
};

// Every process whose group is `group`, the leader and zombies included.
std::vector<GroupMember> groupMembers(int group);

}  // namespace qb::platform
