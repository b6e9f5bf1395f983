// The application's and the window's cases reach the person and the desktop through this: what
// the person does with the window, its sheets and bars, and what the desktop does for the
// application (another start, a notification clicked, a program opened). The headless backend's
// are its simulate calls; GTK's are real: keys and the close button through the X server,
// buttons pressed through the accessibility tree, a notification service on the session bus,
// and the desktop's handler for what is opened recording it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/contract/contract.h"

namespace qb::test::contract {

class Desktop {
 public:
  // In the current (temporary) home, before the platform asks the desktop anything. Without
  // `notificationService` the desktop can show no notification.
  static std::unique_ptr<Desktop> make(platform::Platform& platform,
                                       bool notificationService = true);
  virtual ~Desktop() = default;

  // ---- the window ----
  // The window's close button, as the window manager presses it. What follows arrives from the
  // loop.
  virtual void pressCloseButton(platform::Window& window) = 0;
  // The title and the smallest size the window system was given; its own background's colour
  // where nothing has painted (a shown window without a web view); the desktop's light
  // appearance.
  virtual std::string titleOf(platform::Window& window) = 0;
  virtual platform::Size minSizeOf(platform::Window& window) = 0;
  virtual std::optional<platform::Color> backgroundOf(platform::Window& window) = 0;

  // Whether the zoom level's overlay shows `text` over the page now.
  virtual bool zoomLevelShows(platform::Window& window, const std::string& text) = 0;

  // ---- sheets ----
  // A key on the window's one sheet ("Return", "Escape"); false when none is up to take it.
  virtual bool pressKeyOnSheet(platform::Window& window, const std::string& key) = 0;
  // The open panel's choice: the file at `path` chosen, or the panel cancelled.
  virtual bool chooseInOpenPanel(platform::Window& window,
                                 const std::optional<std::string>& path) = 0;
  // The page of `window` asks to print (its print()), so the window has a print request for a
  // print sheet; false when it did not reach the delegate (`asked` stays false).
  virtual bool pageAsksToPrint(platform::Window& window, const std::function<bool()>& asked) = 0;

  // ---- bars ----
  // Clicks the showing button of that title of the page bar, the refused downloads bar or the
  // downloads bar ("Close": the close button of the last two); false when none shows.
  virtual bool pressPageBarButton(platform::Window& window, const std::string& title) = 0;
  virtual bool pressRefusedBarButton(platform::Window& window, const std::string& title) = 0;
  virtual bool pressDownloadsBarButton(platform::Window& window, const std::string& title) = 0;
  // The keyboard focus moved onto the downloads bar (F6), then Escape there.
  virtual void escapeOnDownloadsBar(platform::Window& window) = 0;

  // ---- the application ----
  // Another start of the application hands it these links (as a desktop's "open with" does),
  // or is started with none (applicationShouldHandleReopen).
  virtual void openFromAnotherStart(const std::vector<std::string>& urls) = 0;
  virtual void startAgain() = 0;
  // Whether the menu bar has `item` under `menu`, and it is enabled: nothing when it has none.
  virtual std::optional<bool> menuItemEnabled(const std::string& menu, const std::string& item) = 0;
  // The person answers the next application-modal alert with its button of that title.
  virtual void answerNextModalAlert(const std::string& title) = 0;

  // The person's settings name `folder` their download folder.
  virtual void setDownloadFolder(const std::string& folder) = 0;

  // What the desktop was handed to open (openURL, openFolder, openFile, showFileInFolder), each
  // as the URL or path given; showFileInFolder's file without a file manager to select it may
  // show as its folder.
  virtual std::vector<std::string> opened() = 0;

  // ---- notifications ----
  // Titles of the notifications the desktop shows now, oldest first.
  virtual std::vector<std::string> notificationsShowing() = 0;
  // The person clicks the showing notification titled `title`: its body (`button` empty) or its
  // button of that title; false when none shows.
  virtual bool activateNotification(const std::string& title, const std::string& button) = 0;
};

// A window with a content area of that size, made and shown, once the window system shows it.
inline std::unique_ptr<platform::Window> shownWindow(platform::Platform& platform, double width,
                                                     double height) {
  auto window = platform.makeWindow({0, 0, width, height});
  window->makeKeyAndOrderFront();
  EXPECT_TRUE(serveUntil([&] { return window->isVisible(); }));
  return window;
}

}  // namespace qb::test::contract
