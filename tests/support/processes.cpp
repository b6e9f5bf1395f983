#include "tests/support/processes.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/test_home.h"

namespace qb::test {

namespace {

std::string procFile(int pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

}  // namespace

ProgramEnd runProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, double seconds,
                      std::optional<unsigned> user) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment;
  std::vector<char*> argp, envp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ProgramEnd end;
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) return end;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    if (user && (setgroups(0, nullptr) != 0 || setresgid(*user, *user, *user) != 0 ||
                 setresuid(*user, *user, *user) != 0)) {
      _exit(126);
    }
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(errors[1]);
  if (child < 0) {
    close(errors[0]);
    return end;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool open = true;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{errors[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = read(errors[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) open = false;
    if (n > 0) end.errors.append(buffer, static_cast<size_t>(n));
  }
  close(errors[0]);
  // The pipe closes with the program and whatever it left holding it: the program's own end is
  // waited for as long as the time left allows.
  int status = 0;
  const double left =
      std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
  if (!runsNoMore(child, std::max(left, 0.0))) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return end;
  }
  if (waitpid(child, &status, 0) == child) end.status = status;
  return end;
}

std::optional<ProcessInfo> processInfo(int pid) {
  const std::string stat = readFile(procFile(pid, "stat"));
  // The command name in parentheses may itself hold blanks and parentheses.
  const auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos) return std::nullopt;
  ProcessInfo info;
  std::istringstream rest(stat.substr(close + 1));
  rest >> info.state >> info.parent >> info.group;
  return info;
}

std::string commandLine(int pid) {
  std::string text = readFile(procFile(pid, "cmdline"));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

std::string processName(int pid) {
  std::string name = readFile(procFile(pid, "comm"));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::vector<int> descendants(int root) {
  std::vector<std::pair<int, int>> all;  // pid, parent
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    if (auto info = processInfo(pid); info && info->state != 'Z')
      all.emplace_back(pid, info->parent);
  }
  std::set<int> found{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : all) {
      if (found.count(parent) && !found.count(pid)) grew = found.insert(pid).second;
    }
  }
  found.erase(root);
  return {found.begin(), found.end()};
}

std::vector<std::string> zombieChildren(int parent) {
  std::vector<std::string> zombies;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    if (auto info = processInfo(pid); info && info->state == 'Z' && info->parent == parent)
      zombies.push_back(name + " " + processName(pid));
  }
  return zombies;
}

std::string processStatus(int pid) {
  std::istringstream status(readFile(procFile(pid, "status")));
  std::string lines;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State") || line.starts_with("Sig") || line.starts_with("ShdPnd") ||
        line.starts_with("PPid"))
      lines += "  " + line + "\n";
  }
  return lines;
}

bool runsNoMore(int pid, double seconds) {
  auto ended = [pid] {
    auto info = processInfo(pid);
    return !info || info->state == 'Z';
  };
  if (ended() || seconds <= 0) return ended();
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return ended();  // reaped between the two looks
  // Readable once the process has ended.
  struct pollfd entry = {pidfd, POLLIN, 0};
  const int ready = poll(&entry, 1, static_cast<int>(seconds * 1000));
  close(pidfd);
  return ready > 0 || ended();
}

bool reaped(int pid) {
  return !processInfo(pid);
}

bool waitUntil(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qb::test
