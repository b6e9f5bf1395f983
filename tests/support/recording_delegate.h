// A delegate that records the events it gets and answers as the test says: no toolkit, so the
// headless tests use it as it is and the real-window tests build on it (tests/gui/
// desktop_support.h's WindowDelegate adds the answers that need a window).
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qb::test {

class RecordingDelegate : public platform::Delegate {
 public:
  // Every event by name, in order: "launched", "open", "reopen", "should terminate",
  // "will terminate", "should close", "will close", "content process ended", "failed",
  // "new web view", "download destination", "download finished", "download failed", "before
  // unload".
  std::vector<std::string> events;
  platform::TerminateReply terminateReply = platform::TerminateReply::Now;
  bool shouldClose = true;
  std::function<void()> onLaunch;

  std::vector<std::vector<std::string>> openedLists;
  std::vector<std::string> newWindowRequests;
  std::vector<platform::NavigationError> failures;
  std::vector<platform::DownloadFailure> downloadFailures;

  int count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  void applicationDidFinishLaunching() override {
    events.push_back("launched");
    if (onLaunch) onLaunch();
  }
  void applicationOpenURLs(const std::vector<std::string>& urls) override {
    events.push_back("open");
    openedLists.push_back(urls);
  }
  bool applicationShouldHandleReopen(bool) override {
    events.push_back("reopen");
    return true;
  }
  platform::TerminateReply applicationShouldTerminate(platform::QuitCause) override {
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
  void webViewWebContentProcessDidTerminate() override {
    events.push_back("content process ended");
  }
  void didFailNavigation(const platform::NavigationError& error) override {
    events.push_back("failed");
    failures.push_back(error);
  }
  void didFailProvisionalNavigation(const platform::NavigationError& error) override {
    events.push_back("failed");
    failures.push_back(error);
  }
  void createWebView(const platform::NavigationAction& action) override {
    events.push_back("new web view");
    newWindowRequests.push_back(action.url.value_or(""));
  }
  std::string decideDownloadDestination(const platform::DownloadResponse&) override {
    events.push_back("download destination");
    return "";
  }
  void downloadDidFinish(platform::DownloadId) override { events.push_back("download finished"); }
  void downloadDidFail(const platform::DownloadFailure& failure) override {
    events.push_back("download failed");
    downloadFailures.push_back(failure);
  }
  void runJavaScriptAlertPanel(const std::string&, std::function<void()> done) override { done(); }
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
  void runBeforeUnloadConfirmPanel(std::function<void(bool)> done) override {
    events.push_back("before unload");
    done(true);
  }
};

// The page's dialogs shown as sheets of dialogWindow(), as the controller shows them, with
// what the person answered. `Base` is the recording delegate it adds them to.
template <class Base>
class SheetDialogs : public Base {
 public:
  std::optional<bool> lastConfirm;
  std::optional<std::optional<std::string>> lastPrompt;
  int alertsAcknowledged = 0;

  virtual platform::Window* dialogWindow() const = 0;

  void runJavaScriptAlertPanel(const std::string& message, std::function<void()> done) override {
    dialogWindow()->beginSheet({message, "", {{"OK", ""}}, std::nullopt, std::nullopt},
                               [this, done](platform::AlertResult) {
                                 ++alertsAcknowledged;
                                 done();
                               });
  }
  void runJavaScriptConfirmPanel(const std::string& message,
                                 std::function<void(bool)> done) override {
    dialogWindow()->beginSheet(
        {message, "", {{"OK", ""}, {"Cancel", ""}}, std::nullopt, std::nullopt},
        [this, done](platform::AlertResult result) {
          lastConfirm = result.response == platform::kAlertFirstButtonReturn;
          done(*lastConfirm);
        });
  }
  void runJavaScriptTextInputPanel(const std::string& prompt,
                                   const std::optional<std::string>& defaultText,
                                   std::function<void(std::optional<std::string>)> done) override {
    dialogWindow()->beginSheet(
        {prompt, "", {{"OK", ""}, {"Cancel", ""}}, defaultText.value_or(""), std::nullopt},
        [this, done](platform::AlertResult result) {
          std::optional<std::string> text;
          if (result.response == platform::kAlertFirstButtonReturn) text = result.accessoryText;
          lastPrompt = text;
          done(text);
        });
  }
  void runOpenPanel(const platform::OpenPanelOptions& options,
                    std::function<void(platform::OpenPanelResult)> done) override {
    dialogWindow()->beginOpenPanelSheet(options, std::move(done));
  }
};

}  // namespace qb::test
