/*
 * Exercises the simulated platform: the run loop and its watchdog, alerts and sheets that the test
 * answers in a person's place, the window's geometry, and the frame store on disk. Tests of sheets
 * answer or close first, then run the loop with runUntil, and look at what the callbacks recorded
 * after that. The frame store finds its file through the environment, so its tests begin with a
 * TemporaryHome.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/glib/frame_store.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/recording_delegate.h"
#include "tests/support/test_home.h"

namespace qb::platform {
namespace {

using headless::HeadlessPlatform;
using headless::HeadlessWindow;
using Events = std::vector<std::string>;

// Gives a test a platform with a recording delegate already set and a watchdog of 10 seconds, so
// that a run() which nobody terminates still comes back.
struct Fixture {
  HeadlessPlatform platform;
  std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
  Fixture() {
    platform.setDelegate(delegate);
    platform.setWatchdog(10);
  }
};

TEST(HeadlessPlatform, WatchdogEndsARunThatNeverTerminates) {
  Fixture f;
  // Takes the place of the fixture's 10 seconds. Nothing asks the platform to terminate, so run()
  // gives -1, and the two flags tell this end from a proper one.
  f.platform.setWatchdog(0.2);
  EXPECT_EQ(f.platform.run(), -1);
  EXPECT_TRUE(f.platform.watchdogFired());
  EXPECT_FALSE(f.platform.terminated());
}

// The simulated person presses the first button unless a test answers otherwise; every alert
// is kept. (How an answer comes back is the contract's: tests/contract/application_contract.cpp.)
TEST(HeadlessPlatform, ModalAlertsAreRecordedAndAnswered) {
  Fixture f;
  AlertSpec alert{"Failed", "Details", {{"OK", ""}, {"Open Logs", ""}}, std::nullopt, std::nullopt};
  EXPECT_EQ(f.platform.runModalAlert(alert), kAlertFirstButtonReturn);
  // Replaces the default answer for the alerts that follow; the one above was already answered
  // with the first button.
  f.platform.setModalAlertResponder([](const AlertSpec&) { return kAlertSecondButtonReturn; });
  EXPECT_EQ(f.platform.runModalAlert(alert), kAlertSecondButtonReturn);
  ASSERT_EQ(f.platform.modalAlerts().size(), 2u);
  EXPECT_EQ(f.platform.modalAlerts()[1].informativeText, "Details");
}

// The simulated window ends its sheets when it closes, so each done still runs once. (What the
// close button and close() promise is the contract's: tests/contract/window_contract.cpp.)
TEST(HeadlessWindow, CloseEndsPendingSheets) {
  Fixture f;
  auto window = f.platform.makeWindow({0, 0, 800, 600});
  // The cast gives access to what the simulation adds to the window interface, such as
  // pendingSheets() and closed().
  auto& w = static_cast<HeadlessWindow&>(*window);
  EXPECT_EQ(f.platform.window(), &w);
  window->makeKeyAndOrderFront();

  int alertDone = 0, panelDone = 0;
  // The accessory text "typed" must come back even though no button is pressed: closing reports
  // kAlertDismissed together with the text as it stood.
  window->beginSheet({"Question", "", {{"OK", ""}}, std::string("typed"), std::nullopt},
                     [&](AlertResult result) {
                       ++alertDone;
                       EXPECT_EQ(result.response, kAlertDismissed);
                       EXPECT_EQ(result.accessoryText, "typed");
                     });
  window->beginOpenPanelSheet({true, false}, [&](OpenPanelResult result) {
    ++panelDone;
    EXPECT_FALSE(result);
  });
  // Both sheets wait at the same time, in the order they were begun, so the open panel is at index
  // 1.
  ASSERT_EQ(w.pendingSheets().size(), 2u);
  EXPECT_TRUE(w.pendingSheets()[1].options.allowsMultipleSelection);

  window->close();
  EXPECT_TRUE(w.closed());
  EXPECT_TRUE(w.pendingSheets().empty());
  ASSERT_TRUE(f.platform.runUntil([&] { return alertDone && panelDone; }, 5));
  // Shows that each sheet is answered once: no second answer within the time.
  f.platform.runFor(0.05);
  EXPECT_EQ(alertDone, 1);
  EXPECT_EQ(panelDone, 1);
}

// Four sheets wait: alerts 0, 1 and 2, then an open panel. Alert 1 is answered by its id, the call
// without an id takes the oldest left, 0, and Return goes to the last, 2. That gives the order 1,
// 0, 2.
TEST(HeadlessWindow, SheetsAreAnsweredByIdOrOldestFirst) {
  Fixture f;
  auto window = f.platform.makeWindow({0, 0, 800, 600});
  auto& w = static_cast<HeadlessWindow&>(*window);
  std::vector<int> answers;
  for (int i = 0; i < 3; ++i) {
    // The callback runs after the loop has moved on, so it keeps its own copy of i.
    window->beginSheet({"Sheet " + std::to_string(i), "", {{"OK", ""}, {"Cancel", "\x1b"}}, {}, {}},
                       [&answers, i](AlertResult) { answers.push_back(i); });
  }
  OpenPanelResult chosen;
  window->beginOpenPanelSheet({}, [&](OpenPanelResult result) { chosen = result; });
  auto pending = w.pendingSheets();
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_TRUE(w.answerSheet({kAlertFirstButtonReturn, ""}, pending[1].id));
  // An answered sheet no longer waits, so the same id is refused the second time and its callback
  // is not run again.
  EXPECT_FALSE(w.answerSheet({kAlertFirstButtonReturn, ""}, pending[1].id));
  EXPECT_FALSE(w.answerSheet({kAlertFirstButtonReturn, ""}, pending[3].id)) << "not an alert";
  EXPECT_TRUE(w.answerSheet({kAlertFirstButtonReturn, ""}));
  // No button has the key "x", so the sheet stays and can still take the Return on the next line.
  EXPECT_FALSE(w.pressKeyOnSheet("x"));
  EXPECT_TRUE(w.pressKeyOnSheet("\r"));
  EXPECT_TRUE(w.answerOpenPanel(std::vector<std::string>{"file:///tmp/a"}));
  // The one open panel has just been answered, so there is none left to cancel.
  EXPECT_FALSE(w.answerOpenPanel(std::nullopt));
  ASSERT_TRUE(f.platform.runUntil([&] { return answers.size() >= 3 && chosen; }, 5));
  // Shows that no further answer comes within the time.
  f.platform.runFor(0.05);
  EXPECT_EQ(answers, (std::vector<int>{1, 0, 2}));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->at(0), "file:///tmp/a");
  // Three of the four sheets: the history keeps the alerts, not the open panel.
  EXPECT_EQ(w.sheetHistory().size(), 3u);
}

// The simulated window's title bar and view. (The frame's promises are the contract's:
// tests/contract/window_contract.cpp.)
TEST(HeadlessWindow, FrameGeometryAndCentering) {
  Fixture f;
  f.platform.setMainScreen(Rect{0, 0, 1440, 875});
  auto window = f.platform.makeWindow({0, 0, 1152, 760});
  // The size given to makeWindow is that of the content. The frame adds the title bar above it,
  // here 760 + 28 = 788.
  EXPECT_EQ(window->frame(), (Rect{0, 0, 1152, 760 + HeadlessWindow::kTitleBarHeight}));
  window->center();
  // Centred by the whole frame: (1440 - 1152) / 2 = 144 across, and (875 - 788) / 2 = 43.5 up,
  // with the half dropped.
  EXPECT_EQ(window->frame(), (Rect{144, 43, 1152, 788}));
  auto& web = static_cast<headless::HeadlessWebView&>(window->createWebView({}));
  EXPECT_EQ(&web, static_cast<HeadlessWindow&>(*window).webView());
  web.loadHTMLString("<p>loading</p>");
  web.loadURL("http://127.0.0.1:1/t/");
  // The later load takes the place of the page text, while loadCount() still counts both.
  EXPECT_FALSE(web.loadedHTML());
  EXPECT_EQ(web.loadedURL(), "http://127.0.0.1:1/t/");
  EXPECT_EQ(web.loadCount(), 2);
}

// Frames are kept in the GLib frame store's key file, the GTK backend's too. (That the next
// window of the name gets the frame is the contract's.)
TEST(FrameStore, TheWindowsFramesGoToTheConfigFolder) {
  test::TemporaryHome home;
  Fixture f;
  auto window = f.platform.makeWindow({0, 0, 1000, 700});
  window->setFrameAutosaveName("quillbay main window");
  window->setFrame({10.5, 20, 1200, 800});
  window->close();
  // Saved after close(), so a closed window must still know its last frame. The 10.5 shows that
  // fractions survive the file.
  window->saveFrameUsingName("quillbay main window");
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/.config/quillbay/window-frames.ini"));
  EXPECT_EQ(glib::loadFrame("quillbay main window"), (Rect{10.5, 20, 1200, 800}));
}

TEST(FrameStore, FollowsTheEnvironmentOnEveryCall) {
  test::TemporaryHome first;
  ASSERT_TRUE(glib::saveFrame("w", {1, 2, 3, 4}));
  EXPECT_EQ(glib::loadFrame("w"), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(glib::frameStorePath(), first.path() + "/.config/quillbay/window-frames.ini");
  {
    test::TemporaryHome second;
    // Without XDG_CONFIG_HOME the path falls back to .config in the current HOME, which is now the
    // second one.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(glib::frameStorePath(), second.path() + "/.config/quillbay/window-frames.ini");
    // The frame saved under the first home must not show here, as it would if the store kept
    // frames in memory between calls.
    EXPECT_FALSE(glib::loadFrame("w"));
    setenv("XDG_CONFIG_HOME", (second.path() + "/elsewhere").c_str(), 1);
    ASSERT_TRUE(glib::saveFrame("w", {5, 6, 7, 8}));
    // A second name in the same file must leave the frame of "w" as it was.
    ASSERT_TRUE(glib::saveFrame("x", {9, 9, 9, 9}));
    EXPECT_TRUE(std::filesystem::exists(second.path() + "/elsewhere/quillbay/window-frames.ini"));
    EXPECT_EQ(glib::loadFrame("w"), (Rect{5, 6, 7, 8}));
  }
  // The inner block changed this variable, so it is pointed at the first home's folder again. The
  // frame there is still 1, 2, 3, 4, untouched by the 5, 6, 7, 8 saved elsewhere.
  setenv("XDG_CONFIG_HOME", (first.path() + "/.config").c_str(), 1);
  EXPECT_EQ(glib::loadFrame("w"), (Rect{1, 2, 3, 4}));
  // Brackets mark the group headers of a key file, so a name that contains them is refused and
  // reported as not saved.
  EXPECT_FALSE(glib::saveFrame("bad [name]", {1, 1, 1, 1}));
  EXPECT_FALSE(glib::loadFrame(""));
}

}  // namespace
}  // namespace qb::platform
