// Helpers for the desktop tests, which run the real quillbay program as a person's desktop would:
// started as a process of its own (in its own process group, so signals can be aimed at it),
// watched through /proc, its windows found and driven with xdotool. The test process itself
// shows no window.
#pragma once

#include <glib-unix.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/gui/gui_support.h"

namespace qb::test::desktop {

namespace fs = std::filesystem;
using gui::pumpFor;
using gui::pumpUntil;
using gui::runTool;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The current environment with `changes` applied (nothing as the value removes a variable).
inline std::vector<std::string> environmentWith(const Environment& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || change.first == name;
    if (!replaced) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// Output of a short-lived tool, run with a time limit; empty when it failed.
inline std::string capture(const std::vector<std::string>& argv, const Environment& changes = {},
                           int* exitStatus = nullptr) {
  std::vector<std::string> limited = {"timeout", "20"};
  limited.insert(limited.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& arg : limited) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> envp = environmentWith(changes);
  std::vector<char*> env;
  for (auto& entry : envp) env.push_back(entry.data());
  env.push_back(nullptr);
  char* out = nullptr;
  char* err = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), env.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    &err, &status, nullptr)) {
    if (exitStatus) *exitStatus = -1;
    return {};
  }
  std::string text = std::string(out ? out : "") + std::string(err ? err : "");
  g_free(out);
  g_free(err);
  if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// Visible top-level windows titled "quillbay": the main window and, while it shows, the close
// question.
inline std::vector<std::string> visibleWindows() {
  std::vector<std::string> ids;
  std::istringstream lines(capture({"xdotool", "search", "--onlyvisible", "--name", "^quillbay$"}));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

inline void keys(const std::string& window, const std::vector<std::string>& pressed) {
  ASSERT_EQ(runTool({"xdotool", "windowfocus", "--sync", window}), 0);
  for (const auto& key : pressed) ASSERT_EQ(runTool({"xdotool", "key", key}), 0);
}

// The other visible quillbay window than `main` (a dialog on it), once there is one.
inline std::string waitForSecondWindow(const std::string& main, double seconds = 15) {
  std::string other;
  pumpUntil(
      [&] {
        for (const auto& id : visibleWindows()) {
          if (id != main) other = id;
        }
        return !other.empty();
      },
      seconds);
  if (!other.empty()) pumpFor(0.3);  // let it take its size and focus
  return other;
}

// /proc's view of a process: its state letter and parent, or nothing once it is gone.
struct ProcessInfo {
  char state = '?';
  int parent = 0;
  int group = 0;
};

inline std::optional<ProcessInfo> processInfo(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos) return std::nullopt;
  ProcessInfo info;
  std::istringstream rest(stat.substr(close + 2));
  rest >> info.state >> info.parent >> info.group;
  return info;
}

// Gone, or a zombie nobody has reaped yet (it runs no more). Reaps it when it came to us.
inline bool processGone(int pid) {
  auto info = processInfo(pid);
  if (!info) return true;
  if (info->state != 'Z') return false;
  waitpid(pid, nullptr, WNOHANG);
  return true;
}

// Waits until every one of `pids` has gone; lists those still running, empty when none is.
inline std::string stillRunning(const std::vector<int>& pids, double seconds = 15);

inline std::string commandLine(int pid) {
  std::string text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// Every live process below `root` (children, their children, ...).
inline std::vector<int> descendants(int root) {
  std::vector<std::pair<int, int>> all;  // pid, parent
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::atoi(name.c_str());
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

inline std::string stillRunning(const std::vector<int>& pids, double seconds) {
  pumpUntil(
      [&] {
        for (int pid : pids) {
          if (!processGone(pid)) return false;
        }
        return true;
      },
      seconds);
  std::string left;
  for (int pid : pids) {
    if (processGone(pid)) continue;
    left += std::to_string(pid) + " " + commandLine(pid) + "\n";
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Sig") || line.starts_with("ShdPnd") || line.starts_with("State") ||
          line.starts_with("PPid"))
        left += "  " + line + "\n";
    }
  }
  return left;
}

// The window's program (quillbay-host) under quillbay, its stand-in: quillbay's only child.
inline int hostProcessOf(int host) {
  for (int pid : descendants(host)) {
    auto info = processInfo(pid);
    if (info && info->parent == host) return pid;
  }
  return 0;
}

// The server: the process running boot.py under the window's program's guard.
inline int serverOf(int host) {
  int application = hostProcessOf(host);
  for (int pid : descendants(host)) {
    auto info = processInfo(pid);
    if (!info || commandLine(pid).find("boot.py") == std::string::npos) continue;
    auto guard = processInfo(info->parent);
    if (guard && guard->parent == application &&
        commandLine(info->parent).find("quillbay-guard") != std::string::npos)
      return pid;
  }
  return 0;
}

// Waits (bounded) until the X server answers. Without a display the program runs its window
// headless, which no test here would see.
inline bool displayAnswers(double seconds = 10) {
  return pumpUntil(
      [] {
        int status = -1;
        capture({"xdotool", "getdisplaygeometry"}, {}, &status);
        return status == 0;
      },
      seconds);
}

// The quillbay program as a process of its own, in a process group of its own, ended with the
// test at the latest. In a terminal, it runs as a shell's foreground job would: the session leader
// of a new pseudo-terminal whose foreground group is the program's; what it prints there is read
// and kept.
class Host {
 public:
  enum class Start { Alone, InTerminal };

  Host(const std::string& program, const std::vector<std::string>& arguments,
       const Environment& changes = {}, Start how = Start::Alone) {
    if (std::getenv("DISPLAY")) {
      EXPECT_TRUE(displayAnswers()) << "the X server does not answer";
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> envp = environmentWith(changes);
    std::vector<char*> env;
    for (auto& entry : envp) env.push_back(entry.data());
    env.push_back(nullptr);
    if (how == Start::InTerminal) {
      pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
      if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execve(args[0], args.data(), env.data());
        _exit(127);
      }
      if (pid_ < 0) {
        pid_ = 0;
        return;
      }
      // Read all the while, so the program never waits on a full terminal.
      g_unix_set_fd_nonblocking(terminal_, TRUE, nullptr);
      terminalWatch_ = g_unix_fd_add(
          terminal_, G_IO_IN,
          [](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<Host*>(data);
            char buffer[4096];
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
              self->printed_.append(buffer, static_cast<size_t>(got));
              return G_SOURCE_CONTINUE;
            }
            if (got < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
            self->terminalWatch_ = 0;
            return G_SOURCE_REMOVE;
          },
          this);
    } else {
      auto setup = [](gpointer) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
      };
      if (!g_spawn_async(nullptr, args.data(), env.data(), G_SPAWN_DO_NOT_REAP_CHILD, setup,
                         nullptr, &pid_, nullptr)) {
        pid_ = 0;
        return;
      }
    }
    g_child_watch_add(
        pid_,
        [](GPid pid, gint status, gpointer data) {
          auto* self = static_cast<Host*>(data);
          self->status_ = status;
          self->ended_ = true;
          g_spawn_close_pid(pid);
        },
        this);
  }
  ~Host() {
    if (pid_ > 0) {
      std::vector<int> left = ended_ ? std::vector<int>{} : descendants(pid_);
      if (!ended_) {
        kill(-pid_, SIGKILL);
        pumpUntil([&] { return ended_; }, 5);
      }
      for (int pid : left) kill(pid, SIGKILL);
    }
    if (terminalWatch_) g_source_remove(terminalWatch_);
    if (terminal_ >= 0) close(terminal_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int pid() const { return pid_; }
  bool ended() const { return ended_; }
  int status() const { return status_; }
  // Keys typed at the terminal (Start::InTerminal), and what the program printed there so far.
  void type(const std::string& keys) {
    EXPECT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  const std::string& printed() const { return printed_; }
  bool waitForEnd(double seconds) {
    return pumpUntil([&] { return ended_; }, seconds);
  }

 private:
  GPid pid_ = 0;
  bool ended_ = false;
  int status_ = -1;
  int terminal_ = -1;
  guint terminalWatch_ = 0;
  std::string printed_;
};

// A resource folder whose boot.py is the recording control fixture; its mode and record file
// come from QB_CONTROL_MODE and QB_CONTROL_RECORD.
inline std::string recordingResources(const std::string& home) {
  std::string resources = home + "/resources";
  fs::create_directories(resources + "/python/bin");
  fs::create_symlink(QB_SYSTEM_PYTHON, resources + "/python/bin/python3");
  fs::copy_file(QB_FIXTURES_DIR "/control_server.py", resources + "/boot.py");
  return resources;
}

// The fixture's record: one JSON object a line.
inline std::vector<nlohmann::json> recordOf(const std::string& path) {
  std::vector<nlohmann::json> entries;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

// The control requests and the SIGINT among the recorded entries, in order: "ask", "save",
// "invite <code>", "sigint", or the target of another POST. The page's own loads are left out.
inline std::vector<std::string> requestKinds(const std::string& path) {
  std::vector<std::string> kinds;
  for (const auto& entry : recordOf(path)) {
    if (entry.value("event", "") == "sigint") {
      kinds.push_back("sigint");
      continue;
    }
    if (entry.value("method", "") != "POST") continue;
    std::string target = entry.value("target", "");
    auto body = nlohmann::json::parse(entry.value("body", ""), nullptr, false);
    if (target.ends_with("/closing")) {
      kinds.push_back(body.is_object() && body.contains("ask") ? "ask" : "save");
    } else if (target.ends_with("/invite") && body.is_object() && body.contains("code")) {
      kinds.push_back("invite " + body["code"].get<std::string>());
    } else {
      kinds.push_back(target);
    }
  }
  return kinds;
}

inline int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Fails the test (and ends the program) if the scenario has not finished in time; removed when
// the scenario is over, however it ended.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds)
      : source_(g_timeout_add_seconds(
            seconds,
            [](gpointer) -> gboolean {
              ADD_FAILURE() << "watchdog: the scenario did not finish";
              std::_Exit(1);
            },
            nullptr)) {}
  ~Watchdog() { g_source_remove(source_); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  guint source_;
};

inline std::string hostLogPath(const std::string& home) {
  return home + "/.hearthnest/logs/host.log";
}
inline std::string windowLogPath(const std::string& home) {
  return home + "/Library/Logs/quillbay/window.log";
}

}  // namespace qb::test::desktop
