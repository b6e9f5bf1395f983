/*
 * Checks the main window's size, place, colours and reopening against the headless platform. Two
 * pure functions are tested on their own: one derives the first content size from the screen, the
 * other decides whether a saved frame is usable. The remaining window tests build a run, set the
 * screen or settings first where they matter, call makeWindow, and read the result from the
 * headless window and its view. Frames carry over between runs through saved state, so those tests
 * hold one temporary home across several runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/window/window_fixture.h"
#include "window/main_window.h"

namespace qb {
namespace {

using platform::Rect;
using platform::headless::HeadlessWindow;
using test::TemporaryHome;
using test::WindowRun;

// Four fifths of each side, raised to the floors of 1100 and 760, then cut to the screen. For 1024
// by 700 that is 819.2 by 560, raised to 1100 by 760, cut back to 1024 by 700.
TEST(MainWindowGeometry, InitialContentRectIsFourFifthsOfTheScreenWithinFloorsAndScreen) {
  struct Case {
    std::optional<Rect> screen;
    double width, height;
  } cases[] = {
      {Rect{0, 0, 1440, 875}, 1152, 760},    // floor on height only
      {Rect{0, 0, 2560, 1415}, 2048, 1132},  // 80 % on both axes
      {Rect{0, 0, 1024, 700}, 1024, 700},    // floors exceed the screen: the screen wins
      {Rect{0, 0, 1375, 950}, 1100, 760},    // exactly at both floors
      {Rect{50, 30, 1440, 875}, 1152, 760},  // the screen's origin does not matter
      {std::nullopt, 0, 0},                  // no screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen ? std::to_string(c.screen->width) + "x" + std::to_string(c.screen->height)
                          : std::string("no screen"));
    EXPECT_EQ(initialContentRect(c.screen), (Rect{0, 0, c.width, c.height}));
  }
}

// The limits are 900 and 620, and each side is judged alone: 2000 on one does not make up for one
// point too few on the other.
TEST(MainWindowGeometry, RestoredFrameLimitsAreInclusive) {
  EXPECT_TRUE(isUsableRestoredFrame({0, 0, 900, 620}));
  EXPECT_FALSE(isUsableRestoredFrame({0, 0, 899, 2000}));
  EXPECT_FALSE(isUsableRestoredFrame({0, 0, 2000, 619}));
  EXPECT_FALSE(isUsableRestoredFrame({0, 0, 0, 0}));
}

TEST(MainWindow, OpensCentredWithTheInitialContentSizeAndTheLoadingPage) {
  TemporaryHome home;
  WindowRun run;
  // Set before makeWindow, which takes the size from the screen.
  run.platform.setMainScreen(Rect{0, 0, 2560, 1415});
  run.controller->makeWindow();

  HeadlessWindow& window = run.window();
  ASSERT_EQ(run.controller->window(), &window);
  EXPECT_EQ(window.title(), "quillbay");
  EXPECT_EQ(window.minSize(), (platform::Size{800, 560}));
  EXPECT_EQ(window.autosaveName(), "quillbay main window");
  Rect frame = window.frame();
  EXPECT_EQ(frame.width, 2048);
  // The initial size is that of the content, 1415 * 0.8 = 1132; the frame adds the title bar on
  // top.
  EXPECT_EQ(frame.height, 1132 + HeadlessWindow::kTitleBarHeight);
  // The middle lies at 1280, so a frame 2048 wide starts at x = 256.
  EXPECT_DOUBLE_EQ(frame.x + frame.width / 2, 2560 / 2.0);
  EXPECT_TRUE(window.isVisible());
  EXPECT_GE(window.frontCount(), 1);
  EXPECT_EQ(run.platform.activations(), 1);

  ASSERT_EQ(run.controller->web(), window.webView());
  const platform::WebViewConfiguration& configuration = run.web().configuration();
  EXPECT_TRUE(configuration.persistentDataStore);
  EXPECT_TRUE(configuration.elementFullscreenEnabled);
  EXPECT_FALSE(configuration.mediaRequiresUserAction);
  EXPECT_FALSE(configuration.developerExtras);
  EXPECT_FALSE(configuration.controlledByAutomation);

  // The page's text itself is checked word for word in tests/host/fixed_texts_test.cpp.
  EXPECT_EQ(run.web().loadedHTML(), kLoadingPageHTML);
  EXPECT_FALSE(run.web().loadedURL());
}

TEST(MainWindow, DeveloperToolsOnRequestAreOnInTheViewAndSaidOnce) {
  TemporaryHome home;
  WindowRun run([](HostSettings& settings) { settings.developerTools = true; });
  run.controller->makeWindow();
  EXPECT_TRUE(run.web().configuration().developerExtras);
  EXPECT_FALSE(run.web().configuration().controlledByAutomation);
  const auto messages = test::hostLogMessages();
  // Counts messages equal to the whole text, so a second announcement would fail here.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "developer tools are on"), 1);
}

std::string cssHex(const platform::Color& color) {
  // Room for "#", six digits and the closing null. Red 255, green 0, blue 10 gives "#ff000a".
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
  return text;
}

TEST(MainWindow, LoadingPageBackgroundColoursAreTheOnesItsTextGives) {
  const std::string html = kLoadingPageHTML;
  // The text around the colour ties it to its rule, so light and dark swapped in the page would
  // fail.
  EXPECT_NE(html.find("sans-serif;background:" + cssHex(kLoadingPageBackground.light) + ";"),
            std::string::npos);
  EXPECT_NE(html.find("@media(prefers-color-scheme:dark){body{background:" +
                      cssHex(kLoadingPageBackground.dark) + ";"),
            std::string::npos);
  // No other background of the page's own than these two.
  int backgrounds = 0;
  // Visits each "body{" rule, the one inside the media query included, and looks no further than
  // its first closing brace.
  for (auto at = html.find("body{"); at != std::string::npos; at = html.find("body{", at + 1)) {
    auto end = html.find('}', at);
    if (html.substr(at, end - at).find("background:") != std::string::npos) ++backgrounds;
  }
  EXPECT_EQ(backgrounds, 2);
}

TEST(MainWindow, IsInTheLoadingPagesColoursFromItsFirstFrameUntilTheServersPageLoads) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  HeadlessWindow& window = run.window();
  EXPECT_EQ(window.backgroundColors(), kLoadingPageBackground);
  EXPECT_TRUE(window.backgroundSetBeforeShown());
  // Shown first, then the view made, before makeWindow returns.
  EXPECT_TRUE(window.webViewMadeAfterShown());
  EXPECT_EQ(run.web().backgroundColors(), kLoadingPageBackground);
  EXPECT_EQ(run.web().loadedHTML(), std::string(kLoadingPageHTML));

  // Learning the address is what moves the view from the loading page to the server's.
  ASSERT_TRUE(run.learnAddress());
  EXPECT_EQ(run.web().loadedURL(), test::kServerURL);
  // The server's page paints on the engine's white; the window itself keeps the colours.
  EXPECT_FALSE(run.web().backgroundColors());
  EXPECT_EQ(window.backgroundColors(), kLoadingPageBackground);
}

TEST(MainWindow, WithoutAScreenKeepsTheFrameOfAnEmptyContentArea) {
  TemporaryHome home;
  WindowRun run;
  run.platform.setMainScreen(std::nullopt);
  run.controller->makeWindow();
  Rect frame = run.window().frame();
  // With no screen the content is 0 by 0, which leaves the title bar's height alone.
  EXPECT_EQ(frame.width, 0);
  EXPECT_EQ(frame.height, HeadlessWindow::kTitleBarHeight);
}

// Saves `saved` as the frame of an earlier run, then opens the window again.
Rect frameAfterRestoring(const Rect& saved) {
  {
    // The inner scope ends the earlier run before the next begins, so only the saved frame passes
    // between them. Both use the home the caller holds.
    WindowRun earlier;
    earlier.controller->makeWindow();
    earlier.window().setFrame(saved);
    earlier.window().saveFrameUsingName(kFrameAutosaveName);
  }
  WindowRun next;
  next.controller->makeWindow();
  return next.window().frame();
}

TEST(MainWindow, RestoredFrameOfTheSmallestAcceptedSizeStaysWhereItWas) {
  TemporaryHome home;
  // Saved frames replace one another in the same home, so the second round also shows that the
  // latest one counts.
  for (Rect saved : {Rect{37, 55, 900, 620}, Rect{10, 20, 1300, 900}}) {
    EXPECT_EQ(frameAfterRestoring(saved), saved);
  }
}

TEST(MainWindow, RestoredFrameTooNarrowOrTooLowIsReplacedByTheInitialFrameCentred) {
  TemporaryHome home;
  Rect fresh;
  {
    // Has to run before the loop saves anything, or the frame to compare with would itself be a
    // restored one.
    WindowRun first;  // no frame saved yet
    first.controller->makeWindow();
    fresh = first.window().frame();
  }
  ASSERT_EQ(fresh.width, 1152);
  // One point too narrow, one point too low, then both far too small. The position is discarded
  // with the size.
  for (Rect saved : {Rect{37, 55, 899, 700}, Rect{37, 55, 1200, 619}, Rect{5, 5, 200, 100}}) {
    EXPECT_EQ(frameAfterRestoring(saved), fresh);
  }
}

TEST(MainWindow, ReopenBringsTheWindowBackAndAnswersNo) {
  TemporaryHome home;
  WindowRun run;
  EXPECT_FALSE(run.controller->applicationShouldHandleReopen(true));  // before any window

  run.controller->makeWindow();
  HeadlessWindow& window = run.window();
  window.miniaturize();
  // Taken after the window was opened and miniaturized, so the difference below comes from the two
  // reopen calls alone.
  int fronts = window.frontCount();
  for (bool hasVisibleWindows : {false, true}) {
    EXPECT_FALSE(run.controller->applicationShouldHandleReopen(hasVisibleWindows));
  }
  // One for each call: the window is brought forward whether or not the caller reports visible
  // windows.
  EXPECT_EQ(window.frontCount(), fronts + 2);
  EXPECT_FALSE(window.isMiniaturized());
}

}  // namespace
}  // namespace qb
