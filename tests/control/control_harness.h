// Helpers for the control channel's tests: the fixture control server (tests/fixtures/
// control_server.py) run on its own or as the host's boot.py, and a controller on the headless
// backend in a temporary home.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/fixture_server.h"
#include "tests/support/test_home.h"

namespace qb::test {

inline const std::string kControlServer = std::string(QB_FIXTURES_DIR) + "/control_server.py";

// Every request a fixture server recorded, oldest first (events such as SIGINT left out).
inline std::vector<nlohmann::json> recordedRequests(const std::string& recordPath) {
  std::vector<nlohmann::json> requests;
  for (auto& entry : recordOf(recordPath)) {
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

// A fixture control server of its own, outside the host, in `mode`, recording to `recordPath`,
// with the answers of `config` (QB_CONTROL_CONFIG).
class ControlServer : public FixtureServer {
 public:
  ControlServer(const std::string& mode, const std::string& recordPath,
                const std::string& config = "")
      : FixtureServer("control_server.py", {"--mode", mode, "--record", recordPath},
                      {{"QB_CONTROL_MODE", std::nullopt},
                       {"QB_CONTROL_RECORD", std::nullopt},
                       {"QB_CONTROL_CONFIG",
                        config.empty() ? std::nullopt : std::optional<std::string>(config)}}) {}

  // "http://127.0.0.1:PORT/TOKEN/", or "" when the server did not start within 10 s.
  std::string url() const {
    const std::string prefix = "serving on ";
    return firstLine().rfind(prefix, 0) == 0 ? firstLine().substr(prefix.size()) : "";
  }
  // "http://127.0.0.1:PORT".
  std::string origin() const {
    const std::string address = url();
    return address.substr(0, address.find('/', 7));
  }
};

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
  settings.goodbyeTimeout = 0.3;
  settings.quitSignalAnswerLimit = 0.5;
  return settings;
}

// A controller on the headless backend in a temporary home whose resource folder runs the
// fixture control server as boot.py.
class ControlRun {
 public:
  // `adjust` changes the settings first (a start under automation, say).
  explicit ControlRun(const std::function<void(HostSettings&)>& adjust = {}) {
    resources_ = test::makeResourceFolder(home_.path(), kControlServer);
    record_ = home_.path() + "/requests.jsonl";
    // Every loop of a test gives up instead of hanging.
    platform.setWatchdog(30);
    HostSettings settings = shortSettings(resources_);
    if (adjust) adjust(settings);
    controller = QBDelegate::create(platform, settings);
    platform.setDelegate(controller);
  }
  ~ControlRun() {
    // A test that failed half-way leaves no server behind.
    if (controller && controller->task() && controller->task()->isRunning()) {
      controller->task()->clearTerminationHandler();
      controller->task()->requestStop(platform::StopRequest::Kill);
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
