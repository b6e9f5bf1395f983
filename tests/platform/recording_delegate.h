// A delegate that records the events it gets and answers as the test says.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qb::test {

// Records only application and window events, in the order they arrive. Navigation is allowed and
// page dialogs are declined without an entry, so tests can compare the whole list without listing
// web view traffic.
class RecordingDelegate : public platform::Delegate {
 public:
  std::vector<std::string> events;
  // Read at each request, so a test may change the answer between two calls. With Later the
  // delegate does nothing more; the test itself must call replyToApplicationShouldTerminate.
  platform::TerminateReply terminateReply = platform::TerminateReply::Now;
  bool shouldClose = true;
  std::function<void()> onLaunch;

  void applicationDidFinishLaunching() override {
    // Recorded before the hook runs, so events that the hook causes come after "launched" in the
    // list.
    events.push_back("launched");
    if (onLaunch) onLaunch();
  }
  void applicationOpenURLs(const std::vector<std::string>&) override { events.push_back("open"); }
  bool applicationShouldHandleReopen(bool) override { return true; }
  platform::TerminateReply applicationShouldTerminate() override {
    events.push_back("should terminate");
    return terminateReply;
  }
  void applicationWillTerminate() override { events.push_back("will terminate"); }
  bool windowShouldClose() override {
    events.push_back("should close");
    return shouldClose;
  }
  void windowWillClose() override { events.push_back("will close"); }
  platform::NavigationActionPolicy decidePolicyForNavigationAction(
      const platform::NavigationAction&) override {
    return platform::NavigationActionPolicy::Allow;
  }
  platform::NavigationResponsePolicy decidePolicyForNavigationResponse(
      const platform::NavigationResponse&) override {
    return platform::NavigationResponsePolicy::Allow;
  }
  void webViewWebContentProcessDidTerminate() override {}
  void didFailNavigation(const platform::NavigationError&) override {}
  void didFailProvisionalNavigation(const platform::NavigationError&) override {}
  void createWebView(const platform::NavigationAction&) override {}
  std::string decideDownloadDestination(const std::optional<std::string>&) override { return ""; }
  void downloadDidFinish() override {}
  void runJavaScriptAlertPanel(const std::string&, std::function<void()> done) override { done(); }
  // The dialog methods call done before they return. The answers decline: false here, and no value
  // for the text and file panels.
  void runJavaScriptConfirmPanel(const std::string&, std::function<void(bool)> done) override {
    done(false);
  }
  void runJavaScriptTextInputPanel(const std::string&, const std::optional<std::string>&,
                                   std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void runOpenPanel(const platform::OpenPanelOptions&,
                    std::function<void(platform::OpenPanelResult)> done) override {
    done(std::nullopt);
  }
};

}  // namespace qb::test
