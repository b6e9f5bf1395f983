// Helpers for the control channel's tests: the fixture control server (tests/fixtures/
// control_server.py) run on its own or as the host's boot.py, and a controller on the headless
// backend in a temporary home.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/test_home.h"

extern char** environ;

namespace qb::test {

inline const std::string kControlServer = std::string(QB_FIXTURES_DIR) + "/control_server.py";

// Every request a fixture server recorded, oldest first (events such as SIGINT left out).
inline std::vector<nlohmann::json> recordedRequests(const std::string& recordPath) {
  std::vector<nlohmann::json> requests;
  std::ifstream in(recordPath);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry.contains("method")) requests.push_back(std::move(entry));
  }
  return requests;
}

inline bool recordedSigint(const std::string& recordPath) {
  return readFile(recordPath).find("{\"event\": \"sigint\"") != std::string::npos;
}

// The value of a recorded request's header (names compared without case), or "" when absent;
// `count` receives how many times it occurs.
inline std::string recordedHeader(const nlohmann::json& request, const std::string& name,
                                  int* count = nullptr) {
  std::string value;
  int found = 0;
  for (const auto& header : request["headers"]) {
    const std::string key = header[0].get<std::string>();
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      value = header[1].get<std::string>();
      ++found;
    }
  }
  if (count) *count = found;
  return value;
}

// A fixture control server of its own, outside the host. Killed when destroyed.
class FixtureServer {
 public:
  explicit FixtureServer(const std::string& mode, const std::string& recordPath,
                         const std::string& config = "") {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {QB_SYSTEM_PYTHON, "-B",      kControlServer, "--mode", mode,
                                     "--record",       recordPath};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The fixture reads its answers from QB_CONTROL_CONFIG.
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      if (std::string(*entry).rfind("QB_CONTROL_", 0) != 0) env.emplace_back(*entry);
    }
    if (!config.empty()) env.push_back("QB_CONTROL_CONFIG=" + config);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    url_ = readAddress(fds[0]);
    close(fds[0]);
  }
  ~FixtureServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  // "http://127.0.0.1:PORT/TOKEN/", or "" when the server did not start within 10 s.
  const std::string& url() const { return url_; }
  // "http://127.0.0.1:PORT".
  std::string origin() const { return url_.substr(0, url_.find('/', 7)); }

 private:
  static std::string readAddress(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    const std::string prefix = "serving on ";
    const auto start = text.find(prefix);
    const auto end = text.find('\n');
    if (start == std::string::npos || end == std::string::npos) return "";
    return text.substr(start + prefix.size(), end - start - prefix.size());
  }

  pid_t pid_ = -1;
  std::string url_;
};

// A port on 127.0.0.1 where nobody listens.
inline int refusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Short limits, so that time-outs are seen in a second instead of in 13.
inline HostSettings shortSettings(const std::string& resourceDir) {
  HostSettings settings;
  settings.resourceDir = resourceDir;
  settings.version = "test";
  settings.guardProgram = test::kGuardProgram;
  settings.askTimeout = 0.5;
  settings.saveTimeout = 1.0;
  settings.inviteTimeout = 1.0;
  settings.stopWait = 2.0;
  return settings;
}

// A controller on the headless backend in a temporary home whose resource folder runs the
// fixture control server as boot.py.
class ControlRun {
 public:
  ControlRun() {
    resources_ = test::makeResourceFolder(home_.path(), kControlServer);
    record_ = home_.path() + "/requests.jsonl";
    // Every loop of a test gives up instead of hanging.
    platform.setWatchdog(30);
    controller = QBDelegate::create(platform, shortSettings(resources_));
    platform.setDelegate(controller);
  }
  ~ControlRun() {
    // A test that failed half-way leaves no server behind.
    if (controller && controller->task() && controller->task()->isRunning()) {
      controller->task()->clearTerminationHandler();
      controller->task()->sendSignal(SIGKILL);
      controller->task()->waitForExit(5);
    }
    controller.reset();
    unsetenv("QB_CONTROL_MODE");
    unsetenv("QB_CONTROL_RECORD");
    unsetenv("QB_CONTROL_CONFIG");
  }

  // Starts the host's launch with the fixture server in `mode`; does not wait.
  void startLaunch(const std::string& mode, const std::string& config = "") {
    setenv("QB_CONTROL_MODE", mode.c_str(), 1);
    setenv("QB_CONTROL_RECORD", record_.c_str(), 1);
    if (config.empty()) {
      unsetenv("QB_CONTROL_CONFIG");
    } else {
      setenv("QB_CONTROL_CONFIG", config.c_str(), 1);
    }
    controller->applicationDidFinishLaunching();
  }

  // Launches and waits until the server is up (address known, process running).
  ::testing::AssertionResult launch(const std::string& mode, const std::string& config = "") {
    startLaunch(mode, config);
    if (!platform.runUntil([&] { return controller->serverUp(); }, 10)) {
      return ::testing::AssertionFailure() << "the fixture server did not come up";
    }
    return ::testing::AssertionSuccess();
  }

  // Makes an address known without a launch (no server process: the server is not up).
  bool learnAddress(const std::string& url) {
    controller->foundAddressIn("serving on " + url + "\n");
    return controller->url() == url;
  }

  // Runs the loop until `done`, at most `seconds`.
  bool runUntil(const std::function<bool()>& done, double seconds = 10) {
    return platform.runUntil(done, seconds);
  }
  bool runUntilTerminated(double seconds = 10) {
    return runUntil([&] { return platform.terminated(); }, seconds);
  }
  bool runUntilSheet(double seconds = 10) {
    return runUntil([&] { return !window().pendingSheets().empty(); }, seconds);
  }

  platform::headless::HeadlessWindow& window() { return *platform.window(); }
  std::vector<nlohmann::json> requests() const { return recordedRequests(record_); }
  bool serverGotSigint() const { return recordedSigint(record_); }
  const std::string& recordPath() const { return record_; }
  std::string windowLog() const { return readFile(controller->logPath()); }
  std::string hostLogText() const { return readFile(hostLogFile()); }
  // The "[window] " notes of this run, in order.
  std::vector<std::string> notes() const {
    std::vector<std::string> result;
    std::istringstream in(windowLog());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[window] ", 0) == 0) result.push_back(line.substr(9));
    }
    return result;
  }

  TemporaryHome home_;
  platform::headless::HeadlessPlatform platform;
  std::shared_ptr<QBDelegate> controller;

 private:
  std::string resources_;
  std::string record_;
};

}  // namespace qb::test
