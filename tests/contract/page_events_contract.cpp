// What the page and the person do to it besides navigating: its notifications, files dropped on
// it, its context menu's link items, the zoom keys and wheel, find in page, the developer tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/contract/page_driver.h"
#include "tests/support/test_home.h"

namespace qb::test::contract {
namespace {

using platform::PageZoomChange;

// The page of `path` of the page server, committed (the simulated view commits it too).
void showServerPage(Stage& stage, PageDriver& page, const std::string& path) {
  stage.view->loadURL(page.url(path));
  // Asks the page for its address instead of trusting the call, so the old page is gone once this
  // holds. A failed ASSERT leaves only this helper, and the calling test runs on.
  ASSERT_TRUE(serveUntil([&] { return page.location() == page.url(path); }, 20));
}

// Answers permission requests with `allow` and records what the view reports. Each callback also
// notes the thread it ran on, so a test can check afterwards that none came from elsewhere.
class NotificationDelegate : public ContractDelegate {
 public:
  bool allow = true;
  int asked = 0;
  std::vector<platform::PageNotification> shown;
  std::vector<std::uint64_t> closed;
  // One entry for each callback of the three kinds, in the order they came.
  std::vector<std::thread::id> threads;
  bool decideNotificationPermission() override {
    ++asked;
    threads.push_back(std::this_thread::get_id());
    return allow;
  }
  void webViewShowNotification(const platform::PageNotification& notification) override {
    shown.push_back(notification);
    threads.push_back(std::this_thread::get_id());
  }
  void webViewNotificationClosed(std::uint64_t id) override {
    closed.push_back(id);
    threads.push_back(std::this_thread::get_id());
  }
};

// Contract: WebView::clickPageNotification, Delegate::decideNotificationPermission,
// Delegate::webViewShowNotification, Delegate::webViewNotificationClosed
TEST(PageNotifications, TheDelegateAllowsThemHearsEachOneAndItsClickReachesThePage) {
  TemporaryHome home;
  auto delegate = std::make_shared<NotificationDelegate>();
  // Taken before play() starts, so callbacks are compared with the thread that runs the test.
  const auto main = std::this_thread::get_id();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>start</title>");
    auto page = PageDriver::make(stage);
    showServerPage(stage, *page, "/titled/notes");
    EXPECT_EQ(page->askNotificationPermission(), "granted");
    // One request by the page must lead to one question, not several.
    EXPECT_EQ(delegate->asked, 1);

    page->showNotification("Build finished", "notebook.ipynb ran in 12 s");
    // The next lines read shown[0], so the test must stop here if nothing arrived.
    ASSERT_TRUE(serveUntil([&] { return delegate->shown.size() == 1; }, 10));
    EXPECT_EQ(delegate->shown[0].title, "Build finished");
    EXPECT_EQ(delegate->shown[0].body, "notebook.ipynb ran in 12 s");
    // The test plays the desktop here: it hands back the id the delegate got, and the page's own
    // click handler has to notice.
    stage.view->clickPageNotification(delegate->shown[0].id);
    EXPECT_TRUE(serveUntil([&] { return page->notificationClicked(); }, 10));

    page->showNotification("Second", "to be closed");
    ASSERT_TRUE(serveUntil([&] { return delegate->shown.size() == 2; }, 10));
    // Clicks and closings name a notification by id alone, so two of the same page must not share
    // one.
    EXPECT_NE(delegate->shown[1].id, delegate->shown[0].id);
    page->closeNotification();
    ASSERT_TRUE(serveUntil([&] { return !delegate->closed.empty(); }, 10));
    // The second was closed, and its id must be the one reported, not that of the first.
    EXPECT_EQ(delegate->closed.back(), delegate->shown[1].id);
    // One the page no longer has: nothing.
    stage.view->clickPageNotification(delegate->shown[1].id);
    // Checked last, so that it covers the callbacks of the whole test.
    for (auto thread : delegate->threads) EXPECT_EQ(thread, main);
  });
}

// Contract: WebView::allowNotificationsFrom, Delegate::decideNotificationPermission
TEST(PageNotifications, AnOriginAllowedBeginsAllowedInTheNextWebProcessWithoutAsking) {
  TemporaryHome home;
  auto delegate = std::make_shared<NotificationDelegate>();
  // The delegate refuses throughout, so a "granted" at the end can come only from
  // allowNotificationsFrom.
  delegate->allow = false;
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>start</title>");
    auto page = PageDriver::make(stage);
    showServerPage(stage, *page, "/titled/notes");
    EXPECT_EQ(page->askNotificationPermission(), "denied");
    EXPECT_EQ(delegate->asked, 1);

    // Must come before the process ends, because the next one takes the permission along when it
    // starts.
    stage.view->allowNotificationsFrom(page->url(""));
    stage.view->terminateWebProcess();
    // Loading before the end has been reported could still meet the old process.
    ASSERT_TRUE(serveUntil([&] { return delegate->count("content process ended") == 1; }, 10));
    // Another path than before, so the wait below can't be met by the address of the old page.
    stage.view->loadURL(page->url("/titled/again"));
    ASSERT_TRUE(serveUntil([&] { return page->location() == page->url("/titled/again"); }, 20));
    // Reads the permission without requesting it, so the delegate has no part in the answer.
    EXPECT_EQ(page->notificationPermission(), "granted");
    // Still the one question from before the process ended.
    EXPECT_EQ(delegate->asked, 1) << "asked again";
  });
}

// Gives the page each local file of a drop the page took on its document, and serves each only
// to the page's origin.
class DropDelegate : public ContractDelegate {
 public:
  // The one origin that is served. A test has to set it before the drop, since the page may ask
  // for the files right after.
  std::string origin;
  std::vector<platform::FileDrop> drops;
  std::map<std::string, std::string> given;  // URL: path
  std::vector<platform::DroppedFileRequest> requests;
  std::vector<platform::GivenFile> filesForDrop(const platform::FileDrop& drop) override {
    drops.push_back(drop);
    std::vector<platform::GivenFile> files;
    // The drop is recorded above even when it gets no files, so a test can still look at it.
    if (!drop.accepted || drop.point.kind != platform::DropPoint::Kind::Document) return files;
    for (const auto& item : drop.items) {
      // A link dragged along has no local path, so there is no file to give.
      if (!item.localPath) continue;
      // Numbered by the files given so far: the first ends in /file/0, the next in /file/1.
      // Entries are never removed, so no address is used twice.
      const std::string url =
          std::string(platform::kDroppedFileScheme) + "://file/" + std::to_string(given.size());
      given[url] = *item.localPath;
      // The page gets the bare file name and the made-up address; the path stays in `given`.
      files.push_back(
          {url, std::filesystem::path(*item.localPath).filename().string(), item.mimeType, 0});
    }
    return files;
  }
  std::optional<platform::DroppedFileAnswer> openDroppedFile(
      const platform::DroppedFileRequest& request) override {
    // Recorded before the decision, so refused requests can be counted too.
    requests.push_back(request);
    auto found = given.find(request.url);
    // Knowing the address isn't enough: the request must also come from the page's origin.
    if (found == given.end() || request.origin != origin) return std::nullopt;
    return platform::DroppedFileAnswer{found->second, "text/plain", origin};
  }
};

// A file and an outside link dragged from outside onto the page's drop zone (on GTK from
// tests/fixtures/drag_source.py through the X server, as a file manager drags).
// Contract: Delegate::filesForDrop, Delegate::openDroppedFile
TEST(PageDrops, TheDelegateGivesThePageItsFilesAndServesEachOnlyToItsOrigin) {
  TemporaryHome home;
  const std::string file = home.path() + "/notes.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // drag begins.
  std::ofstream(file) << "first file";  // a title keeps no line end
  auto delegate = std::make_shared<DropDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>drops</title>");
    auto page = PageDriver::make(stage);
    // The page server's port is known only once the driver exists, so the origin can't be set
    // earlier.
    delegate->origin = page->url("");
    showServerPage(stage, *page, "/drops.html");
    // The second item is a web link: the delegate must hear of it, but the page must get no file
    // for it.
    page->dropFiles({"file://" + file, "https://outside.invalid/"});
    ASSERT_TRUE(serveUntil([&] { return page->droppedText().has_value(); }, 20));
    EXPECT_EQ(page->droppedText(), "notes.txt=first file");
    ASSERT_EQ(delegate->drops.size(), 1u);
    const platform::FileDrop& drop = delegate->drops[0];
    ASSERT_EQ(drop.items.size(), 2u);
    EXPECT_EQ(drop.items[0].localPath, file);
    EXPECT_EQ(drop.items[0].mimeType, "text/plain");
    // The link stays in the list of items; only its path is missing.
    EXPECT_EQ(drop.items[1].localPath, std::nullopt);
    EXPECT_EQ(drop.point.kind, platform::DropPoint::Kind::Document);
    EXPECT_EQ(drop.point.origin, page->url(""));
    EXPECT_TRUE(drop.accepted);
    // A single request shows that the file was read once and that nothing was asked for the link.
    ASSERT_EQ(delegate->requests.size(), 1u);
    EXPECT_EQ(delegate->requests[0].origin, page->url(""));

    if (!backend().simulated) return;
    // Differs: on GTK only a frame of another origin could ask, and the window can't look into
    // it (desktop_drops_test drops on one); the simulated page asks from another origin itself.
    const std::string url = delegate->given.begin()->first;
    // The same address that was served above, now asked for from another origin.
    EXPECT_EQ(page->fetchDroppedFile(url, "http://localhost:1"), std::nullopt);
    // The request did reach the delegate, so the refusal was its own and not the view's.
    EXPECT_EQ(delegate->requests.back().origin, "http://localhost:1");
  });
}

// One delegate for all the gesture tests: it records each question and event in its own list, so a
// test can compare the whole list and catch a repeated call as well as a missing one.
// allowedPrefix decides both context menu questions.
class GestureDelegate : public ContractDelegate {
 public:
  std::string allowedPrefix;
  std::vector<std::string> downloadAsks, openAsks, opened;
  std::vector<platform::DownloadStart> starts;
  std::vector<PageZoomChange> zoomChanges;
  std::vector<double> wheel;
  // An entry without a value means the view reported no exact count.
  std::vector<std::optional<unsigned>> counts;
  std::vector<bool> inspector;

  bool mayDownloadFromContextMenu(const std::string& url) override {
    downloadAsks.push_back(url);
    return url.starts_with(allowedPrefix);
  }
  bool mayOpenLinkInView(const std::string& url) override {
    openAsks.push_back(url);
    return url.starts_with(allowedPrefix);
  }
  void openLinkInView(const std::string& url) override { opened.push_back(url); }
  bool downloadShouldStart(const platform::DownloadStart& start) override {
    starts.push_back(start);
    // Refuses the download after recording it: the tests need only its start, and no file is
    // written.
    return false;
  }
  void changePageZoom(PageZoomChange change) override { zoomChanges.push_back(change); }
  void scrollPageZoom(double notches) override { wheel.push_back(notches); }
  std::string findMatchCountText(std::optional<unsigned> matches) override {
    counts.push_back(matches);
    // A count of 3 gives "3 matches".
    return matches ? std::to_string(*matches) + " matches" : "many";
  }
  void webInspectorChanged(bool open) override { inspector.push_back(open); }
};

// Differs: the simulated view has no context menu; the controller's tests ask these
// themselves.
// Contract: Delegate::mayDownloadFromContextMenu, Delegate::mayOpenLinkInView,
// Delegate::openLinkInView
TEST(PageGestures, TheContextMenuOfALinkOffersWhatTheDelegateAllows) {
  if (backend().simulated) GTEST_SKIP() << "the simulated view has no context menu";
  auto delegate = std::make_shared<GestureDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>menus</title>");
    auto page = PageDriver::make(stage);
    // The closing slash ends the port number, so a longer port that begins with the same digits
    // doesn't match.
    delegate->allowedPrefix = page->url("/");
    showServerPage(stage, *page, "/titled/menus");

    const std::string ours = page->url("/files/report.txt");
    auto items = page->contextMenuOfLink(ours);
    // Compares the whole list: opening the menu must ask about the link exactly once.
    EXPECT_EQ(delegate->downloadAsks, std::vector<std::string>{ours});
    EXPECT_EQ(delegate->openAsks, std::vector<std::string>{ours});
    EXPECT_EQ(std::ranges::count(items, "Download Linked File"), 1);
    EXPECT_EQ(std::ranges::count(items, "Open Link"), 1);
    // Its save is the person's own.
    page->chooseFromContextMenu("Download Linked File");
    // Activating the item starts the download some time later, and starts[0] is read next.
    ASSERT_TRUE(serveUntil([&] { return delegate->starts.size() == 1; }, 15));
    EXPECT_EQ(delegate->starts[0].url, ours);
    EXPECT_TRUE(delegate->starts[0].byThePerson);

    const std::string outside = "https://outside.invalid/x";
    items = page->contextMenuOfLink(outside);
    EXPECT_EQ(delegate->downloadAsks.back(), outside);
    // The item depends on the delegate's answer, so the same menu on a refused address lacks it.
    EXPECT_EQ(std::ranges::count(items, "Download Linked File"), 0);
    EXPECT_EQ(std::ranges::count(items, "Open Link"), 1) << "the engine's stays";
    // Nothing was chosen, so the menu is still open and has to go before the next one is opened.
    page->closeContextMenu();

    const std::string linked = page->url("/titled/linked");
    page->contextMenuOfLink(linked);
    page->chooseFromContextMenu("Open Link");
    EXPECT_TRUE(serveUntil([&] { return !delegate->opened.empty(); }, 10));
    // The delegate opens the link itself, and only once.
    EXPECT_EQ(delegate->opened, std::vector<std::string>{linked});
    // The driver gives its link the target _blank, so following it the usual way would have asked
    // for a new window.
    EXPECT_TRUE(delegate->newWindowRequests.empty()) << "the link's target was followed";
  });
}

// Differs: the simulated window has no keys, wheel or find bar; the controller's tests report
// these events themselves.
// Contract: Delegate::changePageZoom, Delegate::scrollPageZoom, Delegate::findMatchCountText
TEST(PageGestures, ZoomKeysTheWheelAndFindReachTheDelegate) {
  if (backend().simulated) GTEST_SKIP() << "the simulated window has no keys";
  auto delegate = std::make_shared<GestureDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate,
                           "<!doctype html><title>find</title><p>apple Apple pear apple</p>");
    auto page = PageDriver::make(stage);
    // The keys go wherever the focus is, so the page needs it first.
    page->focusPage();
    page->pressKeys({"ctrl+plus", "ctrl+minus", "ctrl+0"});
    EXPECT_TRUE(serveUntil([&] { return delegate->zoomChanges.size() == 3; }, 10));
    // The order counts too: in, out, then actual size.
    EXPECT_EQ(delegate->zoomChanges,
              (std::vector<PageZoomChange>{PageZoomChange::In, PageZoomChange::Out,
                                           PageZoomChange::ActualSize}));
    page->ctrlWheelUp();
    EXPECT_TRUE(serveUntil([&] { return !delegate->wheel.empty(); }, 10));
    // One notch up arrives as a single positive 1.
    EXPECT_EQ(delegate->wheel, std::vector<double>{1});

    // Ctrl+F comes first so that the letters go to the search and not to the page.
    page->pressKeys({"ctrl+f", "a", "p", "p", "l", "e"});
    // Each letter may bring a new count, so the latest one is checked: "a" alone also occurs in
    // pear, while "apple" is found three times because case is ignored.
    EXPECT_TRUE(
        serveUntil([&] { return !delegate->counts.empty() && delegate->counts.back() == 3u; }, 15));
    page->pressKeys({"Escape"});
  });
}

// Differs: the simulated window has no keys, menus or clipboard.
// Contract: Platform::setMainMenu
TEST(PageGestures, KeysReachThePageBeforeTheHostsShortcutsAndTheEditItemsActOnIt) {
  if (backend().simulated) GTEST_SKIP() << "the simulated window has no keys";
  auto delegate = std::make_shared<GestureDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>keys</title>");
    auto page = PageDriver::make(stage);
    showServerPage(stage, *page, "/index.html");
    // Ctrl+Z reaches the page before any menu.
    page->focusPage();
    page->pressKeys({"ctrl+z"});
    // The page sets this title itself when it sees the key, so it proves that the key got there.
    EXPECT_TRUE(serveUntil([&] { return page->title() == "page saw ctrl+z"; }, 10));
    // The Edit menu's items act on the page.
    page->focusElement("field");
    // Copy takes only what is selected, so the selection has to come first, and it covers the
    // field focused above.
    page->chooseMenuItem("select-all");
    page->chooseMenuItem("copy");
    EXPECT_EQ(page->clipboardText(), "abc");
  });
}

// Differs: the simulated view has no developer tools.
// Contract: Delegate::webInspectorChanged
TEST(PageGestures, TheDeveloperToolsOpeningAndClosingReachTheDelegate) {
  if (backend().simulated) GTEST_SKIP() << "the simulated view has no developer tools";
  auto delegate = std::make_shared<GestureDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    platform::WebViewConfiguration configuration;
    // The view is created with this configuration, so the setting has to be made before showPage.
    configuration.developerExtras = true;
    Stage stage =
        showPage(platform, *delegate, "<!doctype html><title>tools</title>", configuration);
    auto page = PageDriver::make(stage);
    page->focusPage();
    page->pressKeys({"F12"});
    ASSERT_TRUE(serveUntil([&] { return !delegate->inspector.empty(); }, 30));
    // Opening must be reported once, not again while the tools are loading.
    EXPECT_EQ(delegate->inspector, std::vector<bool>{true});
    page->closeInspector();
    EXPECT_TRUE(serveUntil([&] { return delegate->inspector.size() == 2; }, 15));
    // Compares both reports in order: opened, then closed, with nothing in between.
    EXPECT_EQ(delegate->inspector, (std::vector<bool>{true, false}));
  });
}

}  // namespace
}  // namespace qb::test::contract
