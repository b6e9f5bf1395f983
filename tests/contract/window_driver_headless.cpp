// The person and the desktop of the headless backend: its simulate calls.
#include <algorithm>

#include "platform/headless/headless_platform.h"
#include "tests/contract/window_driver.h"
#include "tests/support/test_home.h"

namespace qb::test::contract {
namespace {

using platform::headless::HeadlessPlatform;
using platform::headless::HeadlessWindow;

// The cast is unchecked, so `window` must be one the headless platform made.
HeadlessWindow& simulated(platform::Window& window) {
  return static_cast<HeadlessWindow&>(window);
}

// The index of the button of that title, or none.
std::optional<size_t> buttonTitled(const std::vector<platform::AlertButton>& buttons,
                                   const std::string& title) {
  // The first match wins: of two buttons with the same title, the lower index is returned.
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].title == title) return i;
  }
  return std::nullopt;
}

// Each act of the person becomes a direct call on the simulated window or platform, and each
// question reads the state they keep. The one thing kept here is the answer for the next modal
// alert, which the responder installed by the constructor takes.
class HeadlessDesktop final : public Desktop {
 public:
  HeadlessDesktop(HeadlessPlatform& platform, bool notificationService) : platform_(platform) {
    if (!notificationService) platform_.setNotificationsUnavailable("no notification service");
    // The responder holds `this`, so this object has to be alive whenever the platform runs a
    // modal alert.
    platform_.setModalAlertResponder([this](const platform::AlertSpec& alert) {
      // With no answer waiting, the index is 0 and the alert gets its first button. A waiting
      // title that matches no button leaves the index empty, and the alert counts as dismissed.
      auto index = nextAlertAnswer_ ? buttonTitled(alert.buttons, *nextAlertAnswer_) : 0;
      // An answer serves one alert, matched or not; the next one falls back to the first button.
      nextAlertAnswer_.reset();
      // For buttons "Quit" and "Cancel", the answer "Cancel" has index 1 and returns
      // kAlertFirstButtonReturn + 1.
      return index ? platform::kAlertFirstButtonReturn + static_cast<int>(*index)
                   : platform::kAlertDismissed;
    });
  }

  void pressCloseButton(platform::Window& window) override {
    simulated(window).simulateCloseButton();
  }
  std::string titleOf(platform::Window& window) override { return simulated(window).title(); }
  platform::Size minSizeOf(platform::Window& window) override {
    return simulated(window).minSize();
  }
  std::optional<platform::Color> backgroundOf(platform::Window& window) override {
    const auto& colors = simulated(window).backgroundColors();
    // Nothing is returned while the window has been given no background colours.
    if (!colors) return std::nullopt;
    return colors->light;
  }

  // The simulated overlay shows the last level until another comes.
  bool zoomLevelShows(platform::Window& window, const std::string& text) override {
    const auto& shown = simulated(window).zoomLevelsShown();
    return !shown.empty() && shown.back().first == text;
  }

  bool pressKeyOnSheet(platform::Window& window, const std::string& key) override {
    auto& w = simulated(window);
    // The sheet takes characters, not key names, so the two named keys are translated and any
    // other passes as it is. Only when this is refused are the print dialog and the open panel
    // tried.
    if (w.pressKeyOnSheet(key == "Escape" ? "\x1b" : key == "Return" ? "\r" : key)) return true;
    // A print dialog or an open panel: Escape cancels, Return prints.
    if (key == "Escape") return w.answerPrint(false) || w.answerOpenPanel(std::nullopt);
    return key == "Return" && w.answerPrint(true);
  }
  bool chooseInOpenPanel(platform::Window& window,
                         const std::optional<std::string>& path) override {
    if (!path) return simulated(window).answerOpenPanel(std::nullopt);
    return simulated(window).answerOpenPanel(std::vector<std::string>{"file://" + *path});
  }
  // A simulated page has no print request: every print sheet shows the dialog.
  bool pageAsksToPrint(platform::Window&, const std::function<bool()>&) override { return true; }

  bool pressPageBarButton(platform::Window& window, const std::string& title) override {
    return simulated(window).pressPageBarButton(title);
  }
  bool pressRefusedBarButton(platform::Window& window, const std::string& title) override {
    auto& w = simulated(window);
    if (!w.downloadsRefusedBar()) return false;
    const auto& bar = *w.downloadsRefusedBar();
    if (auto index = buttonTitled(bar.buttons, title)) return w.pressDownloadsRefusedBar(*index);
    // The close button's index is one past the last button: 2 on a bar with two buttons. A button
    // that is itself titled "Close" was already found above and wins.
    if (title == "Close" && bar.closable) return w.pressDownloadsRefusedBar(bar.buttons.size());
    return false;
  }
  bool pressDownloadsBarButton(platform::Window& window, const std::string& title) override {
    auto& w = simulated(window);
    if (!w.downloadsBar()) return false;
    const auto& rows = w.downloadsBar()->rows;
    // Rows are searched from the first, so when several have the title, the lowest row takes the
    // press. "Close" with only row 1 closable sends Closed for row 1.
    for (size_t r = 0; r < rows.size(); ++r) {
      if (auto index = buttonTitled(rows[r].buttons, title)) {
        return w.actOnDownloadsBar({platform::DownloadsBarEvent::Kind::Pressed, r, *index});
      }
      if (title == "Close" && rows[r].closable) {
        return w.actOnDownloadsBar({platform::DownloadsBarEvent::Kind::Closed, r, 0});
      }
    }
    return false;
  }

  void escapeOnDownloadsBar(platform::Window& window) override {
    auto& w = simulated(window);
    // Held stands for the focus arriving on the bar, so it has to come before Escape.
    w.actOnDownloadsBar({platform::DownloadsBarEvent::Kind::Held});
    w.actOnDownloadsBar({platform::DownloadsBarEvent::Kind::Escape});
  }

  void openFromAnotherStart(const std::vector<std::string>& urls) override {
    platform_.simulateOpenFromAnotherStart(urls);
  }
  void startAgain() override { platform_.simulateStartAgain(); }
  std::optional<bool> menuItemEnabled(const std::string& menu, const std::string& item) override {
    for (const auto& m : platform_.menuBar().menus) {
      if (m.title != menu) continue;
      for (const auto& entry : m.items) {
        // Whether the item is enabled is asked of the platform by the item's action, at the time
        // of the call.
        if (entry.title == item) return platform_.actionEnabled(entry.action);
      }
    }
    return std::nullopt;
  }
  // Must be called before the alert runs; a second call before then replaces the first title.
  void answerNextModalAlert(const std::string& title) override { nextAlertAnswer_ = title; }

  void setDownloadFolder(const std::string& folder) override { setDesktopDownloadFolder(folder); }

  std::vector<std::string> opened() override {
    // The simulated desktop keeps a list for each kind; the cases open one thing at a time.
    std::vector<std::string> all = platform_.openedURLs();
    // The result is grouped by kind, not by time: URLs, then folders, files, and files shown in
    // their folder.
    for (const auto* list :
         {&platform_.openedFolders(), &platform_.openedFiles(), &platform_.filesShownInFolder()}) {
      all.insert(all.end(), list->begin(), list->end());
    }
    return all;
  }

  std::vector<std::string> notificationsShowing() override {
    std::vector<std::string> titles;
    for (const auto& shown : platform_.notificationsShowing()) titles.push_back(shown.title);
    return titles;
  }
  bool activateNotification(const std::string& title, const std::string& button) override {
    for (const auto& shown : platform_.notificationsShowing()) {
      if (shown.title != title) continue;
      // Each activation returns at once, so the loop never goes on over a list the call may have
      // changed.
      if (button.empty()) return platform_.activateNotification(shown.id);
      // If this notification lacks the button, the search goes on to a later one with the same
      // title.
      for (const auto& b : shown.buttons) {
        if (b.title == button) return platform_.activateNotification(shown.id, b.action);
      }
    }
    return false;
  }

 private:
  // Not owned: the platform must outlive this object.
  HeadlessPlatform& platform_;
  std::optional<std::string> nextAlertAnswer_;
};

}  // namespace

// Each backend's driver defines this same function, so a program links just one of them, and
// `platform` must be that backend's own: the cast here does not check.
std::unique_ptr<Desktop> Desktop::make(platform::Platform& platform, bool notificationService) {
  return std::make_unique<HeadlessDesktop>(static_cast<HeadlessPlatform&>(platform),
                                           notificationService);
}

}  // namespace qb::test::contract
