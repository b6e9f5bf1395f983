// What the tests know of processes, read from /proc, and the two ways a process's end is told:
// `runsNoMore` (it runs no more; a zombie counts as ended) and `reaped` (its parent has collected
// it: no /proc entry at all). No toolkit, no main loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb::test {

// /proc/PID/stat's state letter, parent and process group.
struct ProcessInfo {
  char state = '?';
  int parent = 0;
  int group = 0;
};

// Nothing once the process has been reaped.
std::optional<ProcessInfo> processInfo(int pid);

// The command line with its arguments joined by blanks; empty once reaped.
std::string commandLine(int pid);

// The program's short name (/proc/PID/comm, at most 15 characters); empty once reaped.
std::string processName(int pid);
// Every live (not zombie) process below `root`: children, their children, ...
std::vector<int> descendants(int root);

// The ended children of `parent` it has not reaped (zombies), each as "PID NAME".
std::vector<std::string> zombieChildren(int parent);

// State, signal masks and parent from /proc/PID/status, for failure messages.
std::string processStatus(int pid);

// Whether `pid` runs no more (ended: a zombie or reaped), waiting up to `seconds` for its end
// through a pidfd. Any process may be watched, not only a child of this one.
bool runsNoMore(int pid, double seconds = 0);

// Whether `pid` has been reaped: no /proc entry, neither running nor a zombie.
bool reaped(int pid);

// How a program run to its end by runProgram ended: its wait status (-1: it could not be run or
// did not end in time, and was killed) and what it wrote to standard error.
struct ProgramEnd {
  int status = -1;
  std::string errors;
};

// Runs `argv` (argv[0] a path) to its end, at most `seconds`, with `environment` ("NAME=value",
// the whole of it), standard input and output on /dev/null. With `user` set, a test running as
// root runs it as that user and group instead, with no supplementary groups.
ProgramEnd runProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, double seconds,
                      std::optional<unsigned> user = std::nullopt);

// Checks `condition` every few milliseconds until it holds or `seconds` have passed; returns the
// last answer. For things that are no event of a loop (a file another process writes).
bool waitUntil(const std::function<bool()>& condition, double seconds);

}  // namespace qb::test
