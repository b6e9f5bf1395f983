// The window: its frame and state, its close road, its sheets and its bars.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/contract/contract.h"
#include "tests/contract/window_driver.h"
#include "tests/support/test_home.h"

namespace qb::test::contract {
namespace {

using platform::AlertResult;
using platform::DownloadsBarEvent;
using platform::OpenPanelResult;
using platform::Rect;
using Events = std::vector<std::string>;

// The events after the first `from`.
Events since(const ContractDelegate& delegate, size_t from) {
  // Copies the tail of the list, so later events do not change the result. The clamp matters when
  // `from` is past the end: with 3 events and `from` 5 it starts at begin() + 3, which is end(),
  // and returns an empty list instead of reading out of range.
  return Events(delegate.events.begin() + std::min(from, delegate.events.size()),
                delegate.events.end());
}

// Contract: Platform::makeWindow, Platform::mainScreenVisibleFrame, Window::frame,
// Window::frameRectForContentRect, Window::center, Window::setFrame, Window::createWebView
TEST(Window, TheFrameHoldsTheContentCentresOnTheScreenAndFollowsSetFrame) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto screen = platform.mainScreenVisibleFrame();
    // ASSERT and not EXPECT, because the next lines dereference the value. A failed ASSERT returns
    // from this lambda only, not from the TEST body around it.
    ASSERT_TRUE(screen);
    EXPECT_GT(screen->width, 0);
    EXPECT_GT(screen->height, 0);

    const Rect content{0, 0, 640, 400};
    auto window = platform.makeWindow(content);
    // Taken before the window is centred or shown. Its size is the one expected again after
    // center(), which may change the position only.
    const Rect frame = window->frame();
    EXPECT_EQ(frame, window->frameRectForContentRect(content));
    EXPECT_EQ(frame.width, 640);
    EXPECT_GT(frame.height, 400) << "the window's own bar is part of the frame";

    window->center();
    // The spare space is halved and rounded down to a whole number before the screen's own origin
    // is added. On a screen at x 0 that is 1281 wide, a 640 wide frame goes to floor(641 / 2) =
    // 320.
    EXPECT_EQ(window->frame(), (Rect{screen->x + std::floor((screen->width - frame.width) / 2),
                                     screen->y + std::floor((screen->height - frame.height) / 2),
                                     frame.width, frame.height}));

    // One web view, made once.
    platform::WebView& view = window->createWebView({});
    // Compares addresses: a second call must hand back the first view, not an equal one, so a
    // reference taken earlier stays the window's view.
    EXPECT_EQ(&window->createWebView({}), &view);

    window->makeKeyAndOrderFront();
    const Rect moved{40, 30, 700, 500};
    // These are frame values, not content values: the 500 of height includes the window's own bar.
    window->setFrame(moved);
    // Polled, since the window is on screen now and the new frame may arrive later. The check in
    // center() above, made before the window was shown, had to hold at once.
    EXPECT_TRUE(serveUntil([&] { return window->frame() == moved; }))
        << window->frame().x << "," << window->frame().y << " " << window->frame().width << "x"
        << window->frame().height;
  });
}

// Contract: Window::setTitle, Window::setMinSize, Window::setBackgroundColors,
// Window::makeKeyAndOrderFront, Window::isVisible, Window::isKeyWindow,
// Platform::activateIgnoringOtherApps, Window::miniaturize, Window::isMiniaturized,
// Window::deminiaturize
TEST(Window, ShowsWithItsTitleMinimumSizeAndBackgroundAndMiniaturizes) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = platform.makeWindow({0, 0, 640, 400});
    window->setTitle("quillbay contract");
    window->setMinSize({500, 360});
    // The two appearances get clearly different colours, so a window that painted the dark one
    // could not pass the comparison with colors.light.
    const platform::AppearanceColors colors{{200, 40, 40}, {10, 20, 90}};
    window->setBackgroundColors(colors);
    EXPECT_FALSE(window->isVisible()) << "not shown before makeKeyAndOrderFront";

    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isVisible());
    // Being visible is required at once, but becoming the key window is waited for: the desktop
    // gives the focus, and may do so later.
    EXPECT_TRUE(serveUntil([&] { return window->isKeyWindow(); }));
    EXPECT_EQ(desktop->titleOf(*window), "quillbay contract");
    EXPECT_EQ(desktop->minSizeOf(*window), (platform::Size{500, 360}));
    EXPECT_TRUE(serveUntil([&] { return desktop->backgroundOf(*window) == colors.light; }))
        << "the light appearance's colour shows where nothing has painted";

    platform.activateIgnoringOtherApps();
    EXPECT_TRUE(serveUntil([&] { return window->isKeyWindow(); }));

    EXPECT_FALSE(window->isMiniaturized());
    window->miniaturize();
    // No serving between the call and the check, here and after deminiaturize: the window's own
    // state must change inside the call, without waiting for the loop.
    EXPECT_TRUE(window->isMiniaturized());
    window->deminiaturize();
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_TRUE(window->isVisible());
  });
}

// Moved from the headless backend's tests, with its close-button half.
// Contract: Window::close, Delegate::windowShouldClose, Delegate::windowWillClose
TEST(Window, CloseDoesNotAskButTheCloseButtonAsksFirst) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = shownWindow(platform, 640, 400);
    // What happened while the window was being shown is left out of the comparisons. The same
    // start is used to the end of the test, so the expected lists grow over both windows.
    const size_t start = delegate->events.size();

    delegate->shouldClose = false;
    desktop->pressCloseButton(*window);
    ASSERT_TRUE(serveUntil([&] { return delegate->count("should close") == 1; }));
    // Shows that the "no" keeps the window: it does not close within the time.
    serveFor(0.3);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(since(*delegate, start), (Events{"should close"}));

    // shouldClose is still false here, yet the window closes: a close from code adds "will close"
    // without a second "should close". It is checked without serving, so both the hiding and the
    // event must happen inside close().
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(since(*delegate, start), (Events{"should close", "will close"}));
    window->close();
    EXPECT_EQ(since(*delegate, start).size(), 2u) << "a closed window closes once";

    // The first window is destroyed before the second is made. The exact list at the end also
    // shows that destroying an already closed window reports nothing more.
    window.reset();
    window = shownWindow(platform, 640, 400);
    delegate->shouldClose = true;
    desktop->pressCloseButton(*window);
    // The count runs over the whole test: one "will close" from the first window and one from this
    // one make 2.
    EXPECT_TRUE(serveUntil([&] { return delegate->count("will close") == 2; }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(since(*delegate, start),
              (Events{"should close", "will close", "should close", "will close"}));
  });
}

// Contract: Window::setFrameAutosaveName, Window::saveFrameUsingName, Window::savedPageZoom,
// Window::savePageZoom
TEST(Window, ASavedFrameAndZoomAreAppliedByTheNextWindowOfTheSameName) {
  // Declared before play, so it outlives the windows made inside. The "nothing saved yet" checks
  // need a start without stored frames or zooms.
  TemporaryHome home;
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    const Rect content{0, 0, 1000, 700};
    // The 10.5 is deliberate input for the exact comparison below: a store that kept whole numbers
    // only would bring back another frame.
    const Rect saved{10.5, 20, 1200, 800};
    {
      auto window = platform.makeWindow(content);
      // Uses another value than the 125% saved later, so a zoom wrongly kept without a name could
      // not be mistaken for the right one.
      window->savePageZoom("150%");
      EXPECT_FALSE(window->savedPageZoom()) << "no autosave name, nothing kept";
      window->setFrameAutosaveName("quillbay main window");
      EXPECT_EQ(window->frame(), window->frameRectForContentRect(content)) << "nothing saved yet";
      EXPECT_FALSE(window->savedPageZoom());
      window->savePageZoom("125%");
      EXPECT_EQ(window->savedPageZoom(), "125%");
      window->setFrame(saved);
      window->close();
      // After the close, the frame it last had.
      window->saveFrameUsingName("quillbay main window");
      // This name was never the window's autosave name: saving goes by the name given in the call,
      // and one frame can be kept under several names.
      window->saveFrameUsingName("a copy");
    }
    // The first window went with its block, so what this one applies can only come from what was
    // stored.
    auto window = platform.makeWindow(content);
    // A name with nothing stored leaves the frame as it was made and gives no zoom. The window can
    // still take another name afterwards, and the stored frame is then applied inside that call.
    window->setFrameAutosaveName("another name");
    EXPECT_EQ(window->frame(), window->frameRectForContentRect(content));
    EXPECT_FALSE(window->savedPageZoom());
    window->setFrameAutosaveName("quillbay main window");
    EXPECT_EQ(window->frame(), saved);
    EXPECT_EQ(window->savedPageZoom(), "125%");

    auto copy = platform.makeWindow(content);
    copy->setFrameAutosaveName("a copy");
    EXPECT_EQ(copy->frame(), saved);
  });
}

// A sheet's answer as it came: how many times, the result, on which thread.
template <class Result>
struct Answers {
  std::vector<Result> results;
  bool offTheMainThread = false;
  // The callback holds a pointer to this object, so the object must stay where it is until the
  // last answer has come. The thread to compare with is the one that calls done(), not the one
  // that later answers, so done() must be called on the main thread.
  std::function<void(Result)> done() {
    return [this, main = std::this_thread::get_id()](Result result) {
      // Stays true once set, so a single answer on a wrong thread is still seen after later ones
      // came correctly.
      offTheMainThread = offTheMainThread || std::this_thread::get_id() != main;
      results.push_back(std::move(result));
    };
  }
};

// "Discard" has the escape character as its key and is the second button, which is why pressing
// Escape must answer kAlertSecondButtonReturn. The text "draft" must come back as accessoryText
// when nobody edits it.
const platform::AlertSpec kQuestion{"Keep the changes?",
                                    "They are not saved yet.",
                                    {{"Keep", ""}, {"Discard", "\x1b"}},
                                    std::string("draft"),
                                    std::nullopt};

// Contract: Window::beginSheet, Window::endSheet
TEST(Window, ASheetIsAnsweredOnceLaterOnTheMainThreadAndEndSheetAnswersForThePerson) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = shownWindow(platform, 640, 400);

    Answers<AlertResult> asked;
    const platform::SheetId id = window->beginSheet(kQuestion, asked.done());
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(asked.results.empty()) << "never inside beginSheet";
    ASSERT_TRUE(desktop->pressKeyOnSheet(*window, "Escape"));
    ASSERT_TRUE(serveUntil([&] { return !asked.results.empty(); }));
    EXPECT_EQ(asked.results[0].response, platform::kAlertSecondButtonReturn);
    EXPECT_EQ(asked.results[0].accessoryText, "draft");
    // An ended sheet: nothing.
    window->endSheet(id, {platform::kAlertFirstButtonReturn, "", false});
    // Shows that the sheet is answered once: no second answer within the time.
    serveFor(0.3);
    EXPECT_EQ(asked.results.size(), 1u);
    EXPECT_FALSE(asked.offTheMainThread);

    // Three up at once: endSheet ends the one it names, as if the person had answered it.
    std::vector<int> order;
    std::vector<platform::SheetId> ids;
    for (int i = 0; i < 3; ++i) {
      // `i` is captured by value because the callbacks run after the loop has ended; `order` is
      // captured by reference and collects the sheets as they are answered.
      ids.push_back(window->beginSheet(
          {"Sheet " + std::to_string(i), "", {{"OK", ""}, {"Cancel", "\x1b"}}, {}, {}},
          [&order, i](AlertResult result) {
            // Mirrors the endSheet calls below: sheet 1 is ended with the second button, 0 and 2
            // with the first. Each callback must get the result given for its own id.
            EXPECT_EQ(result.response, i == 1 ? platform::kAlertSecondButtonReturn
                                              : platform::kAlertFirstButtonReturn);
            order.push_back(i);
          }));
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    // The middle sheet goes first, so ending simply the newest or the oldest would fail.
    window->endSheet(ids[1], {platform::kAlertSecondButtonReturn, "", false});
    EXPECT_TRUE(order.empty()) << "endSheet's answer comes from the loop";
    ASSERT_TRUE(serveUntil([&] { return order.size() == 1; }));
    // Two sheets are ended with no serving in between. Their answers must keep the order of the
    // calls, which gives 1, 0, 2 in the end.
    window->endSheet(ids[0], {platform::kAlertFirstButtonReturn, "", false});
    window->endSheet(ids[2], {platform::kAlertFirstButtonReturn, "", false});
    ASSERT_TRUE(serveUntil([&] { return order.size() == 3; }));
    // Shows that no further answer comes within the time.
    serveFor(0.2);
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
  });
}

// Contract: Window::beginOpenPanelSheet
TEST(Window, TheOpenPanelAnswersTheChosenFileOrNothing) {
  TemporaryHome home;
  const std::string file = home.path() + "/notes.txt";
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the panel looks for it.
  std::ofstream(file) << "notes\n";
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = shownWindow(platform, 800, 600);

    Answers<OpenPanelResult> chosen;
#ifndef QB_SANITIZED
    // Differs: GTK's file chooser leaks what its location field completes (in GTK's own frames),
    // so its sanitizer build only cancels the panel.
    window->beginOpenPanelSheet({false, false}, chosen.done());
    EXPECT_TRUE(chosen.results.empty()) << "never inside beginOpenPanelSheet";
    ASSERT_TRUE(desktop->chooseInOpenPanel(*window, file));
    ASSERT_TRUE(serveUntil([&] { return chosen.results.size() == 1; }, 20));
    ASSERT_TRUE(chosen.results[0]);
    EXPECT_EQ(*chosen.results[0], std::vector<std::string>{"file://" + file});
#endif
    // 1 in the ordinary build and 0 where QB_SANITIZED leaves out the first panel, so the counts
    // below are relative to it.
    const size_t before = chosen.results.size();

    window->beginOpenPanelSheet({true, false}, chosen.done());
    EXPECT_EQ(chosen.results.size(), before) << "never inside beginOpenPanelSheet";
    ASSERT_TRUE(desktop->chooseInOpenPanel(*window, std::nullopt));
    ASSERT_TRUE(serveUntil([&] { return chosen.results.size() == before + 1; }, 20));
    // A cancelled panel still calls back, with an empty result, so the caller learns that it has
    // ended.
    EXPECT_FALSE(chosen.results.back()) << "cancelled";

    // endSheet cancels an open panel, whatever the result says.
    const auto id = window->beginOpenPanelSheet({false, true}, chosen.done());
    window->endSheet(id, {platform::kAlertFirstButtonReturn, "", false});
    EXPECT_EQ(chosen.results.size(), before + 1);
    ASSERT_TRUE(serveUntil([&] { return chosen.results.size() == before + 2; }));
    EXPECT_FALSE(chosen.results.back());
    // Shows that each panel is answered once: nothing more comes within the time.
    serveFor(0.2);
    EXPECT_EQ(chosen.results.size(), before + 2);
    EXPECT_FALSE(chosen.offTheMainThread);
  });
}

// A delegate that counts the page's print requests.
class PrintingDelegate : public ContractDelegate {
 public:
  int printRequests = 0;
  // Only counts and opens no sheet, so the test itself decides when beginPrintSheet is called for
  // a request.
  void runPrintPanel() override { ++printRequests; }
};

// Contract: Window::beginPrintSheet, Delegate::runPrintPanel
TEST(Window, ThePrintSheetAnswersOnceWhetherCancelledOrEnded) {
  auto delegate = std::make_shared<PrintingDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>print me</title>text");
    ASSERT_TRUE(stage.view);
    platform::Window& window = *stage.window;

    int done = 0;
    const auto main = std::this_thread::get_id();
    // The print callback carries no result, so a cancelled sheet and an ended one look alike here;
    // only the number of calls and their thread can be checked.
    auto count = [&] {
      EXPECT_EQ(std::this_thread::get_id(), main);
      ++done;
    };
    ASSERT_TRUE(desktop->pageAsksToPrint(window, [&] { return delegate->printRequests == 1; }));
    window.beginPrintSheet(count);
    EXPECT_EQ(done, 0) << "never inside beginPrintSheet";
    ASSERT_TRUE(desktop->pressKeyOnSheet(window, "Escape"));
    ASSERT_TRUE(serveUntil([&] { return done == 1; }, 20));

    ASSERT_TRUE(desktop->pageAsksToPrint(window, [&] { return delegate->printRequests == 2; }));
    const auto id = window.beginPrintSheet(count);
    window.endSheet(id, {});
    // Still 1 straight after endSheet: this answer, too, comes from the loop and not from inside
    // the call.
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(serveUntil([&] { return done == 2; }, 20));
    // Shows that each print sheet is answered once: nothing more comes within the time.
    serveFor(0.3);
    EXPECT_EQ(done, 2);
  });
}

// Contract: Window::showPageBar, Window::hidePageBar, Window::showDownloadsRefusedBar,
// Window::hideDownloadsRefusedBar
TEST(Window, BarsReportEachPressWithItsButtonUntilHiddenOrReplaced) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = shownWindow(platform, 800, 600);
    const auto main = std::this_thread::get_id();
    std::vector<std::string> presses;
    auto recorder = [&](const std::string& bar) {
      // The name is copied into the returned callback, because `bar` refers to a temporary that is
      // gone once the show call is over. The test's own variables are held by reference. A press
      // of button 1 on "page" is recorded as "page 1".
      return [&, bar](size_t button) {
        EXPECT_EQ(std::this_thread::get_id(), main);
        presses.push_back(bar + " " + std::to_string(button));
      };
    };

    window->showPageBar({"The page is slow to answer.", {{"Wait", ""}, {"Reload", ""}}, false},
                        recorder("first"));
    // Replaced: only the new bar's callback gets presses.
    window->showPageBar({"The page isn't answering.", {{"Wait", ""}, {"Reload", ""}}, false},
                        recorder("page"));
    ASSERT_TRUE(desktop->pressPageBarButton(*window, "Reload"));
    ASSERT_TRUE(serveUntil([&] { return presses.size() == 1; }));
    // Pressed without showing the bar again: a press reports its button but does not take the bar
    // away. "Reload" is recorded as 1 and "Wait" as 0, their places in the list given.
    ASSERT_TRUE(desktop->pressPageBarButton(*window, "Wait"));
    ASSERT_TRUE(serveUntil([&] { return presses.size() == 2; }));
    window->hidePageBar();
    // Hiding a bar that is already hidden must do no harm.
    window->hidePageBar();
    EXPECT_FALSE(desktop->pressPageBarButton(*window, "Reload")) << "hidden";

    window->showDownloadsRefusedBar({"The page's downloads were refused.", {{"Allow", ""}}, true},
                                    recorder("refused"));
    ASSERT_TRUE(desktop->pressRefusedBarButton(*window, "Allow"));
    ASSERT_TRUE(serveUntil([&] { return presses.size() == 3; }));
    // "Close" is not among the buttons given. It is reported as the index after the last of them:
    // with "Allow" alone at 0, it is 1.
    ASSERT_TRUE(desktop->pressRefusedBarButton(*window, "Close"));
    ASSERT_TRUE(serveUntil([&] { return presses.size() == 4; }));
    window->hideDownloadsRefusedBar();
    EXPECT_FALSE(desktop->pressRefusedBarButton(*window, "Allow")) << "hidden";
    // Shows that no press comes after the bars went: nothing within the time.
    serveFor(0.2);
    EXPECT_EQ(presses, (std::vector<std::string>{"page 1", "page 0", "refused 0", "refused 1"}));
  });
}

// Contract: Window::showDownloadsBar, Window::hideDownloadsBar
TEST(Window, TheDownloadsBarReportsItsButtonsCloseAndEscapeByRow) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    auto window = shownWindow(platform, 800, 600);
    const auto main = std::this_thread::get_id();
    std::vector<DownloadsBarEvent> events;
    auto record = [&](const DownloadsBarEvent& event) {
      EXPECT_EQ(std::this_thread::get_id(), main);
      // What the pointer and the focus do on the way is the desktop's: only what the person does to
      // the bar counts.
      if (event.kind != DownloadsBarEvent::Kind::Held &&
          event.kind != DownloadsBarEvent::Kind::Released)
        events.push_back(event);
    };
    platform::DownloadsBarContent bar;
    // The progress is a fraction of 1 and agrees with the text: 1.2 of 5.0 is 0.24, and the update
    // below makes it 2.5 of 5.0, which is 0.5.
    bar.rows.push_back({"report.pdf", true, "1.2 MB of 5.0 MB", 0.24, {{"Stop", ""}}, false});
    bar.rows.push_back({"notes.txt was saved in Downloads.",
                        false,
                        "",
                        std::nullopt,
                        {{"Open", ""}, {"Show in Folder", ""}},
                        true});
    bar.ended = true;
    window->showDownloadsBar(bar, record);
    // An update in place: the same rows, further along.
    bar.rows[0].sizes = "2.5 MB of 5.0 MB";
    bar.rows[0].progress = 0.5;
    window->showDownloadsBar(bar, record);

    ASSERT_TRUE(desktop->pressDownloadsBarButton(*window, "Show in Folder"));
    ASSERT_TRUE(serveUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0].kind, DownloadsBarEvent::Kind::Pressed);
    // Both numbers count from 0, after the update as before it: "Show in Folder" is the second
    // button of the second row, so row 1, button 1.
    EXPECT_EQ(events[0].row, 1u);
    EXPECT_EQ(events[0].button, 1u);
    ASSERT_TRUE(desktop->pressDownloadsBarButton(*window, "Stop"));
    ASSERT_TRUE(serveUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1].kind, DownloadsBarEvent::Kind::Pressed);
    EXPECT_EQ(events[1].row, 0u);
    // Buttons are counted afresh in each row, so "Stop" is button 0 of row 0.
    EXPECT_EQ(events[1].button, 0u);
    ASSERT_TRUE(desktop->pressDownloadsBarButton(*window, "Close"));
    ASSERT_TRUE(serveUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events[2].kind, DownloadsBarEvent::Kind::Closed);
    // Row 1 is the row whose last field is true; row 0 passes false. The button number is not
    // checked for this kind of event.
    EXPECT_EQ(events[2].row, 1u);

    // The bar was not shown again after "Close", so reporting a close does not itself remove the
    // bar: it must still be there to take the key.
    desktop->escapeOnDownloadsBar(*window);
    ASSERT_TRUE(serveUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events[3].kind, DownloadsBarEvent::Kind::Escape);

    window->hideDownloadsBar();
    // "Open" was never pressed before, but it belongs to a row the bar was showing, so a failed
    // press here means the bar has gone.
    EXPECT_FALSE(desktop->pressDownloadsBarButton(*window, "Open")) << "hidden";
    // Shows that nothing comes after the bar went: nothing within the time.
    serveFor(0.2);
    EXPECT_EQ(events.size(), 4u);
  });
}

// Contract: Window::showZoomLevel
TEST(Window, TheZoomLevelShowsOverThePage) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    auto desktop = Desktop::make(platform);
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>zoomed</title>text");
    stage.window->showZoomLevel("Zoom 110 %", 5);
    // Follows the first call with no serving between them, so the second text must win even if the
    // first was never drawn.
    stage.window->showZoomLevel("Zoom 125 %", 5);
    // Waits for the new text before checking that the old one is absent. The other way round, the
    // absence could hold merely because nothing had been shown yet.
    EXPECT_TRUE(serveUntil([&] { return desktop->zoomLevelShows(*stage.window, "Zoom 125 %"); }));
    EXPECT_FALSE(desktop->zoomLevelShows(*stage.window, "Zoom 110 %")) << "replaced";
  });
}

}  // namespace
}  // namespace qb::test::contract
