// A controller on the headless backend in a temporary home, for the window subsystem's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/test_home.h"

namespace qb::test {

inline constexpr const char* kServerURL = "http://127.0.0.1:8080/tok/";

struct WindowRun {
  platform::headless::HeadlessPlatform platform;
  std::shared_ptr<QBDelegate> controller;
  // The outside-open limiter's clock: each reading moves it on by `step` (by default far enough
  // that no open is ever limited).
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds step{10000};

  // `adjust` changes the product's settings first (a test's shorter time limits).
  explicit WindowRun(const std::function<void(HostSettings&)>& adjust = {}) {
    // Every loop a test runs gives up instead of hanging.
    platform.setWatchdog(20);
    HostSettings settings;
    if (adjust) adjust(settings);
    settings.clock = [this] { return now += step; };
    controller = QBDelegate::create(platform, settings);
    platform.setDelegate(controller);
  }
  ~WindowRun() { controller.reset(); }

  platform::headless::HeadlessWindow& window() { return *platform.window(); }
  platform::headless::HeadlessWebView& web() { return *platform.window()->webView(); }

  // Makes the server's address known the way the server's output does.
  bool learnAddress(const std::string& url = kServerURL) {
    controller->foundAddressIn("serving on " + url + "\n");
    return controller->url() == url;
  }
};

inline std::string hostLogText() {
  return readFile(hostLogFile());
}

}  // namespace qb::test
