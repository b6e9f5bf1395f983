// The application: its start and end, another start's links, what the desktop opens and knows
// for it, its alerts, menus and notifications, and the events a gone delegate no longer gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/contract/contract.h"
#include "tests/contract/window_driver.h"
#include "tests/support/test_home.h"
#include "tests/support/watchdog.h"

namespace qb::test::contract {
namespace {

using platform::TerminateReply;
using Events = std::vector<std::string>;

// Contract: Platform::setDelegate, Platform::run, Platform::terminate,
// Delegate::applicationDidFinishLaunching, Delegate::applicationShouldTerminate,
// Delegate::applicationWillTerminate
TEST(Application, LaunchingComesFirstAndTerminateNowEndsTheRun) {
  auto delegate = std::make_shared<ContractDelegate>();
  auto platform = backend().make();
  ASSERT_TRUE(platform);
  // run() returns only once the application terminates, so a callback that never comes would hang
  // the test without this limit.
  Watchdog watchdog(60);
  platform->setDelegate(delegate);
  // Posted before run(): it runs after the launch.
  platform->mainLoop().post([&] { delegate->events.push_back("posted"); });
  // Posted rather than called, so that it queues behind the task posted before run(). That order
  // is what puts "posted" ahead of "should terminate" below.
  delegate->onLaunch = [&] { platform->mainLoop().post([&] { platform->terminate(); }); };
  EXPECT_EQ(platform->run(), 0);
  // Compares the whole list, so an extra, missing or swapped event fails as well.
  EXPECT_EQ(delegate->events, (Events{"launched", "posted", "should terminate", "will terminate"}));
}

// Contract: Platform::terminate, Platform::replyToApplicationShouldTerminate,
// Delegate::applicationShouldTerminate
TEST(Application, CancelKeepsRunningAndLaterWaitsForTheReplyWhileTheLoopServesWorkAndSheets) {
  // Drives run() by hand instead of through play(), which would set the reply to Now and terminate
  // by itself, while this test is about the other two replies.
  auto delegate = std::make_shared<ContractDelegate>();
  auto platform = backend().make();
  ASSERT_TRUE(platform);
  Watchdog watchdog(60);
  platform->setDelegate(delegate);
  // These live outside onLaunch because the sheet's answer and the posted key press use them after
  // onLaunch has returned.
  std::unique_ptr<platform::Window> window;
  std::unique_ptr<Desktop> desktop;
  std::optional<platform::AlertResult> sheetResult;
  bool postedRan = false;
  delegate->onLaunch = [&] {
    desktop = Desktop::make(*platform);
    window = platform->makeWindow({0, 0, 800, 600});
    window->makeKeyAndOrderFront();
    delegate->terminateReply = TerminateReply::Cancel;
    platform->terminate();
    // Checked right after the call, without serving the loop: terminate() asks the delegate before
    // it returns, and Cancel leads to no further event.
    EXPECT_EQ(delegate->events, (Events{"launched", "should terminate"}));

    // The reply is read when terminate() asks, so it has to be set first. From here the
    // application waits for an answer while the sheet opens.
    delegate->terminateReply = TerminateReply::Later;
    platform->terminate();
    // The second button, Keep, carries the Escape character as its key, so the Escape press below
    // must answer with kAlertSecondButtonReturn.
    window->beginSheet(
        {"Stop?", "", {{"Stop", ""}, {"Keep", "\x1b"}}, std::nullopt, std::nullopt},
        [&](platform::AlertResult result) {
          // Kept for the checks after run(), when the sheet is long gone.
          sheetResult = result;
          // The first answer is no: the application stays.
          platform->replyToApplicationShouldTerminate(false);
          // The refused request is over, so a new terminate() asks the delegate a third time. The
          // yes is posted so that it arrives from the loop, after this terminate() has returned
          // and the application is waiting again.
          delegate->terminateReply = TerminateReply::Later;
          platform->terminate();
          platform->mainLoop().post([&] { platform->replyToApplicationShouldTerminate(true); });
        });
    // Runs only if the loop is still served while the reply is awaited. If it were not, nobody
    // would answer the sheet and the run would not end.
    platform->mainLoop().post([&] {
      postedRan = true;
      EXPECT_TRUE(desktop->pressKeyOnSheet(*window, "Escape"));
    });
  };
  EXPECT_EQ(platform->run(), 0);
  EXPECT_TRUE(postedRan) << "the loop serves work while the reply is awaited";
  ASSERT_TRUE(sheetResult);
  EXPECT_EQ(sheetResult->response, platform::kAlertSecondButtonReturn);
  // Three questions: one answered Cancel, one Later and then no, one Later and then yes. Only the
  // last is followed by "will terminate".
  EXPECT_EQ(delegate->events, (Events{"launched", "should terminate", "should terminate",
                                      "should terminate", "will terminate"}));
  // Lets the window go while the desktop driver and the platform still exist; by declaration order
  // alone the driver would be destroyed before it.
  window.reset();
}

// Moved from the headless backend's tests.
// Contract: Platform::setDelegate
TEST(Application, EventsToAGoneDelegateAreDropped) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = shownWindow(platform, 400, 300);
    auto stranger = std::make_shared<ContractDelegate>();
    // Replaces the delegate that play() set. Dropping the local pointer right after leaves the
    // platform with a delegate that is gone, which only works if the platform does not keep it
    // alive.
    platform.setDelegate(stranger);
    stranger.reset();
    // Nobody to ask: the window closes.
    desktop->pressCloseButton(*window);
    EXPECT_TRUE(serveUntil([&] { return !window->isVisible(); }));
    // Another start would normally lead to a reopen event; with nobody to receive it, it has to
    // pass without effect.
    desktop->startAgain();
    window->close();
  });
  // The first delegate was no longer the platform's; without any, terminate ended the run.
  EXPECT_EQ(delegate->count("should close"), 0);
  EXPECT_EQ(delegate->count("will close"), 0);
  EXPECT_EQ(delegate->count("reopen"), 0);
}

// Contract: Platform::runModalAlert
TEST(Application, AModalAlertReturnsThePersonsButton) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = shownWindow(platform, 400, 300);
    const platform::AlertSpec alert{
        "quillbay could not start", "Details", {{"OK", ""}, {"Open Logs", ""}}, {}, {}};
    // The answer is arranged before the alert is run, because runModalAlert() does not return
    // until a button has been chosen. The second button is tried first and the first one after it,
    // so a backend that returned a fixed value would fail one of the two.
    desktop->answerNextModalAlert("Open Logs");
    EXPECT_EQ(platform.runModalAlert(alert), platform::kAlertSecondButtonReturn);
    desktop->answerNextModalAlert("OK");
    EXPECT_EQ(platform.runModalAlert(alert), platform::kAlertFirstButtonReturn);
  });
}

// Records whether the window showed when another start came.
class ReopenDelegate : public ContractDelegate {
 public:
  std::vector<bool> reopened;
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
    reopened.push_back(hasVisibleWindows);
    // Hands on to the base class, so its recording and its answer stay as in the other cases.
    return ContractDelegate::applicationShouldHandleReopen(hasVisibleWindows);
  }
};

// Contract: Delegate::applicationOpenURLs, Delegate::applicationShouldHandleReopen
TEST(Application, AnotherStartHandsOverItsLinksOrAsksToReopen) {
  auto delegate = std::make_shared<ReopenDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    // Made but not yet ordered front, so the first start must report that no window is visible.
    auto window = platform.makeWindow({0, 0, 400, 300});
    desktop->startAgain();
    ASSERT_TRUE(serveUntil([&] { return delegate->reopened.size() == 1; }));
    EXPECT_FALSE(delegate->reopened[0]) << "no window shows yet";
    window->makeKeyAndOrderFront();
    // Waits until the window really shows; a start sent earlier could still see the old state and
    // report false.
    ASSERT_TRUE(serveUntil([&] { return window->isVisible(); }));
    desktop->startAgain();
    ASSERT_TRUE(serveUntil([&] { return delegate->reopened.size() == 2; }));
    EXPECT_TRUE(delegate->reopened[1]);

    desktop->openFromAnotherStart({"quillbay://join/abc", "quillbay://join/def"});
    // Both links must come in one call: one list with two entries in the order given, not two
    // lists with one entry each.
    ASSERT_TRUE(serveUntil([&] { return delegate->openedLists.size() == 1; }));
    EXPECT_EQ(delegate->openedLists[0],
              (std::vector<std::string>{"quillbay://join/abc", "quillbay://join/def"}));
  });
}

// Contract: Platform::openURL, Platform::openFolder, Platform::openFile,
// Platform::showFileInFolder, Platform::fileWouldRun
TEST(Application, TheDesktopOpensWhatItIsHandedAndTellsWhatWouldRun) {
  TemporaryHome home;
  const std::string folder = home.path() + "/projects";
  const std::string file = folder + "/notes.txt";
  const std::string script = folder + "/run.sh";
  std::filesystem::create_directories(folder);
  std::ofstream(file) << "notes\n";
  std::ofstream(script) << "#!/bin/sh\necho hello\n";
  // The script gets its owner's execute permission and has a "#!" line; notes.txt has neither.
  // This is the difference that fileWouldRun() is asked about below.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    // Waits until the desktop reports that it was given exactly this string. It searches the whole
    // list, so the entry need not be the newest.
    auto handed = [&](const std::string& what) {
      return serveUntil([&] {
        auto opened = desktop->opened();
        return std::find(opened.begin(), opened.end(), what) != opened.end();
      });
    };
    platform.openURL("https://outside.invalid/guide?page=2");
    EXPECT_TRUE(handed("https://outside.invalid/guide?page=2"));
    platform.openFolder(folder);
    EXPECT_TRUE(handed(folder));
    platform.openFile(file);
    EXPECT_TRUE(handed(file));
    // Both the folder and the file were already handed over above, so handed() would succeed at
    // once for either. Only a longer list proves that showFileInFolder() did something.
    const size_t before = desktop->opened().size();
    platform.showFileInFolder(file);
    EXPECT_TRUE(serveUntil([&] { return desktop->opened().size() > before; }));
    // Differs: the file selected where a file manager answers, else its folder opened (the GTK
    // backend's session bus has no file manager).
    const std::string shown = desktop->opened().back();
    EXPECT_TRUE(shown == file || shown == folder) << shown;

    // Only asks: the script is judged, not opened.
    EXPECT_TRUE(platform.fileWouldRun(script));
    EXPECT_FALSE(platform.fileWouldRun(file));
  });
}

// Contract: Platform::desktopDownloadFolder, Platform::freeSpace, Platform::spellingDictionaries,
// Platform::mainScreenVisibleFrame
TEST(Application, TheDesktopsFoldersSpaceDictionariesAndScreen) {
  TemporaryHome home;
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    // Deliberately a path that does not exist: the platform has to report the configured folder
    // without creating it.
    const std::string fetched = home.path() + "/Fetched";
    desktop->setDownloadFolder(fetched);
    EXPECT_EQ(platform.desktopDownloadFolder(), fetched);
    EXPECT_FALSE(std::filesystem::exists(fetched)) << "not created";

    auto space = platform.freeSpace(home.path());
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(space);
    EXPECT_GT(*space, 0u);
    // An unknown amount is an empty optional, not zero, so a caller can tell a missing folder from
    // a full disk.
    EXPECT_FALSE(platform.freeSpace(home.path() + "/no/such/folder"));

    // Both systems here have the American English dictionary.
    auto dictionaries = platform.spellingDictionaries();
    EXPECT_NE(std::find(dictionaries.begin(), dictionaries.end(), "en_US"), dictionaries.end());

    auto screen = platform.mainScreenVisibleFrame();
    ASSERT_TRUE(screen);
    EXPECT_GT(screen->width, 0);
    EXPECT_GT(screen->height, 0);
  });
}

// Contract: Platform::setMainMenu, Platform::setActionEnabled
TEST(Application, TheMenuBarShowsItsItemsAndFollowsSetActionEnabled) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = shownWindow(platform, 800, 600);
    // The driver answers with an optional, so an item that is not found does not compare equal to
    // true or to false.
    EXPECT_EQ(desktop->menuItemEnabled("Edit", "Copy"), true) << "enabled until told otherwise";
    EXPECT_EQ(desktop->menuItemEnabled("View", "Zoom In"), true);
    // Shows that the driver reports an unknown item as absent; without this, the other answers
    // would prove less.
    EXPECT_EQ(desktop->menuItemEnabled("Edit", "Launch Rockets"), std::nullopt);
    // Copy is looked at again afterwards, to show that disabling one action leaves another item
    // alone.
    platform.setActionEnabled(platform::StandardAction::ZoomIn, false);
    EXPECT_EQ(desktop->menuItemEnabled("View", "Zoom In"), false);
    EXPECT_EQ(desktop->menuItemEnabled("Edit", "Copy"), true);
    platform.setActionEnabled(platform::StandardAction::ZoomIn, true);
    EXPECT_EQ(desktop->menuItemEnabled("View", "Zoom In"), true);
  });
}

// Records the desktop's notification events, and whether they came on the main thread.
class NotificationDelegate : public ContractDelegate {
 public:
  // The notification's id, then the action. The action is empty when the notification itself was
  // activated and not one of its buttons.
  std::vector<std::pair<std::string, std::string>> activated;
  std::vector<std::string> unavailable;
  bool offTheMainThread = false;
  void notificationActivated(const std::string& id, const std::string& action) override {
    check();
    activated.emplace_back(id, action);
  }
  void notificationsUnavailable(const std::string& reason) override {
    check();
    unavailable.push_back(reason);
  }

 private:
  // Sticky: one call on another thread sets the flag, and later calls on the right thread do not
  // clear it.
  void check() { offTheMainThread = offTheMainThread || std::this_thread::get_id() != main_; }
  // Taken when the delegate is constructed, so the delegate has to be made on the thread that will
  // call run().
  std::thread::id main_ = std::this_thread::get_id();
};

// Contract: Platform::showNotification, Platform::withdrawNotification,
// Delegate::notificationActivated
TEST(Application, NotificationsShowReplaceWithdrawAndReportTheirActivation) {
  TemporaryHome home;
  auto delegate = std::make_shared<NotificationDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    // Compares the complete list of titles, so a replaced notification that still showed beside
    // its successor would fail.
    auto showing = [&](const std::vector<std::string>& titles) {
      return serveUntil([&] { return desktop->notificationsShowing() == titles; });
    };
    platform.showNotification({"build", "Build started", "", {}});
    EXPECT_TRUE(showing({"Build started"}));
    // The same id replaces it.
    platform.showNotification(
        {"build", "Build finished", "notebook.ipynb ran in 12 s", {{"Open", "open"}}});
    EXPECT_TRUE(showing({"Build finished"})) << "replaced";
    platform.withdrawNotification("build");
    EXPECT_TRUE(showing({}));

    platform.showNotification({"build", "Build finished", "", {{"Open", "open"}}});
    EXPECT_TRUE(showing({"Build finished"}));
    // The empty button name activates the notification itself, which must arrive as the id "build"
    // with an empty action.
    ASSERT_TRUE(desktop->activateNotification("Build finished", ""));
    ASSERT_TRUE(serveUntil([&] { return delegate->activated.size() == 1; }));
    EXPECT_EQ(delegate->activated[0], (std::pair<std::string, std::string>{"build", ""}));
    platform.showNotification({"build", "Build finished", "", {{"Open", "open"}}});
    EXPECT_TRUE(showing({"Build finished"}));
    ASSERT_TRUE(desktop->activateNotification("Build finished", "Open"));
    ASSERT_TRUE(serveUntil([&] { return delegate->activated.size() == 2; }));
    // The person presses the label "Open", but the delegate gets the action "open". The two differ
    // in case, so mixing them up would show.
    EXPECT_EQ(delegate->activated[1], (std::pair<std::string, std::string>{"build", "open"}));
    platform.showNotification({"build", "Build finished", "", {}});
    EXPECT_TRUE(showing({"Build finished"}));
    platform.withdrawNotification("build");
    EXPECT_TRUE(showing({})) << "withdrawn also after an activated one of its id";
    // Withdrawing an unknown id must be harmless; the next line checks that it is not reported as
    // a desktop that cannot show notifications.
    platform.withdrawNotification("never shown");
    EXPECT_TRUE(delegate->unavailable.empty());
    EXPECT_FALSE(delegate->offTheMainThread);
  });
}

// Contract: Delegate::notificationsUnavailable
TEST(Application, NotificationsTheDesktopCannotShowAreReportedLaterEachOne) {
  TemporaryHome home;
  auto delegate = std::make_shared<NotificationDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    // The false asks for a desktop that cannot show notifications.
    auto desktop = Desktop::make(platform, false);
    platform.showNotification({"first", "Build finished", "", {}});
    // The loop has not been served since the call, so a report already here would mean that
    // showNotification() called back into the delegate before returning.
    EXPECT_TRUE(delegate->unavailable.empty()) << "reported from the loop";
    // Sent before the first report has come, so two failures are pending at once and must not be
    // merged into one.
    platform.showNotification({"second", "Build failed", "", {}});
    ASSERT_TRUE(serveUntil([&] { return delegate->unavailable.size() == 2; }));
    EXPECT_FALSE(delegate->unavailable[0].empty());
    EXPECT_TRUE(desktop->notificationsShowing().empty());
    // Shows that each is reported once: nothing more comes within the time.
    serveFor(0.2);
    EXPECT_EQ(delegate->unavailable.size(), 2u);
    EXPECT_FALSE(delegate->offTheMainThread);
  });
}

}  // namespace
}  // namespace qb::test::contract
