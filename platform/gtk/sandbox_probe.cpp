#include "platform/gtk/sandbox_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include <glib.h>

#include "platform/system.h"

namespace qb::platform::gtk {

namespace {

// What bubblewrap said, as one line: its first line that says anything.
std::string firstLine(std::string_view text) {
  constexpr std::size_t kLongest = 200;
  while (!text.empty()) {
    // Without a newline `end` is npos, and substr then takes all that is left. "\n  no access
    // \r\nmore" gives "no access": the blank line is skipped and the ends are trimmed.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty()) return std::string(line.substr(0, kLongest));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// Ends whatever of the check still runs and reaps it: bubblewrap, then what it left. The check's
// processes stay in this program's process group, so a killed program's stand-in ends them with
// the web engine's helpers; a process group of the check's own would outlive the program.
int endCheck(pid_t bubblewrap) {
  kill(bubblewrap, SIGKILL);
  int status = 0;
  while (waitpid(bubblewrap, &status, 0) < 0 && errno == EINTR) {
  }
  endAdoptedSandboxProcesses();
  return status;
}

}  // namespace

SandboxProbe::SandboxProbe() {
  auto setting = environmentVariable(kSandboxSwitch);
  // WebKit reads any value but "0" as "off".
  if (setting && *setting != "0") {
    reason_ = std::string(kSandboxSwitch) + " is set";
    finished_ = true;
    return;
  }
  struct Needed {
    const char* name;
    const char* program;
  };
  for (const Needed& needed :
       {Needed{"bubblewrap", kBubblewrapProgram}, Needed{"xdg-dbus-proxy", kDbusProxyProgram}}) {
    if (access(needed.program, X_OK) != 0) {
      reason_ = std::string(needed.name) + " is missing (" + needed.program + ")";
      finished_ = true;
      return;
    }
  }
  g_autofree char* truePath = g_find_program_in_path("true");
  std::string inside = truePath ? truePath : "/bin/true";
  // The namespaces WebKit's sandbox makes for a web process, with the whole system read-only.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    reason_ = std::string("bubblewrap can't run: ") + std::strerror(errno);
    finished_ = true;
    return;
  }
  UniqueFd messages(ends[0]);
  const UniqueFd writeEnd(ends[1]);
  SpawnRequest request;
  request.argv = {kBubblewrapProgram, "--ro-bind",         "/",  "/",
                  "--unshare-all",    "--die-with-parent", "--", inside};
  request.errors = writeEnd.get();
  QuickSpawn spawned = spawnWithoutFork(request);
  if (spawned.pid < 0) {
    reason_ = std::string("bubblewrap can't run: ") + std::strerror(spawned.error);
    finished_ = true;
    return;
  }
  pid_ = spawned.pid;
  messages_ = std::move(messages);
}

SandboxProbe::~SandboxProbe() {
  if (pid_ > 0) endCheck(pid_);
}

const std::optional<std::string>& SandboxProbe::reasonWithoutSandbox() {
  if (!finished_) finish();
  return reason_;
}

void SandboxProbe::finish() {
  finished_ = true;
  // Standard error ends when bubblewrap and what runs inside it have ended.
  std::string said;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeLimitMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd readable{messages_.get(), POLLIN, 0};
    int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    char chunk[1024];
    ssize_t got = read(messages_.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (said.size() < 4096) said.append(chunk, static_cast<std::size_t>(got));
  }
  messages_.reset();
  // Also when it answered: a process of the check that outlived it (one waiting for a bubblewrap
  // that was killed, say) has nothing left to do.
  const int status = endCheck(pid_);
  pid_ = 0;
  if (timedOut) {
    reason_ =
        "bubblewrap did not finish its check within " + std::to_string(kTimeLimitMs / 1000) + " s";
    return;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string message = firstLine(said);
  if (message.empty()) {
    message = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "ended by signal " + std::to_string(WTERMSIG(status));
  }
  reason_ = "bubblewrap can't make its namespaces: " + message;
}

}  // namespace qb::platform::gtk
