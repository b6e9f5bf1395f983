// The platform interface's contract, written once and run against every backend: each case
// makes the backend's Platform, plays its scenario inside run() and ends the run. Which backend
// is the program's: contract_headless links backend_headless.cpp, contract_gtk backend_gtk.cpp
// (a real window under Xvfb). What a person or a page does differs by backend, so each group of
// cases reaches it through a driver of its own (a `*_driver.h` here, with a `*_headless.cpp` and
// a `*_gtk.cpp` implementation). A case the backends pass differently on purpose says so where it
// asks backend().simulated.
//
// Above each case, "// Contract: Name, ..." names the interface's functions and events it proves,
// as the headers name them; tests/contract_names.py holds the tags to the headers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/recording_delegate.h"

namespace qb::test::contract {

struct Backend {
  const char* name;  // "headless", "gtk"
  // The window, the page and the person are simulated: nothing is drawn, no web engine runs,
  // and what a person or a page does is one of the backend's simulate calls.
  bool simulated;
  // A fresh platform with the application's menu bar installed, or nothing (no display).
  std::unique_ptr<platform::Platform> (*make)();
};
const Backend& backend();

// The recording delegate, with the commits it saw.
class ContractDelegate : public RecordingDelegate {
 public:
  std::vector<std::string> commits;
  void didCommitNavigation(const std::string& url) override { commits.push_back(url); }
};

// Serves the main loop until `done` or `seconds` have passed; returns done().
bool serveUntil(const std::function<bool()>& done, double seconds = 10);
// Only to show that something does not happen within a time; an assertion follows it.
void serveFor(double seconds);

// Makes the backend's platform, sets `delegate` and plays `scenario` inside run() once the
// application has launched and the loop is idle; then asks the platform to terminate (the
// delegate answering Now) and expects run() to return. A fatal assertion in the scenario ends
// the run at once. The whole must finish within `seconds`.
void play(const std::shared_ptr<ContractDelegate>& delegate,
          const std::function<void(platform::Platform&)>& scenario, unsigned seconds = 120);

// The main window with its one web view, shown, once `html` has committed.
struct Stage {
  std::unique_ptr<platform::Window> window;
  platform::WebView* view = nullptr;
};
Stage showPage(platform::Platform& platform, ContractDelegate& delegate, const std::string& html,
               const platform::WebViewConfiguration& configuration = {});

}  // namespace qb::test::contract
