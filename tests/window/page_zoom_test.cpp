// The page's zoom: its steps, the saved level read back, Ctrl+wheel's notches, and the controller
// applying the kept level before the first page and keeping each change.
#include "window/page_zoom.h"
#include "platform/glib/frame_store.h"
#include "tests/window/window_fixture.h"

namespace qb::test {
namespace {

using platform::PageZoomChange;

TEST(PageZoom, StepsMoveFromTheNearestStepAndStopAtTheEnds) {
  struct Case {
    double level;
    int steps;
    double expected;
  };
  const Case cases[] = {
      {1.00, 1, 1.10},  {1.00, 2, 1.25}, {1.00, -1, 0.90}, {1.25, -2, 1.00},
      {0.30, -1, 0.30}, {3.00, 1, 3.00}, {0.50, -5, 0.30}, {2.50, 4, 3.00},
      {1.20, 1, 1.50},  {1.05, 0, 1.00}, {0.67, 1, 0.80},  {5.00, -1, 2.50},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(zoomStepped(c.level, c.steps), c.expected) << c.level << " " << c.steps;
  }
}

// Text outside the range of the steps is refused and not brought to the nearest end: "3.01" and
// "0.29" both give 1.0, although zoomStepped would pull such levels in. The number must fill the
// text apart from surrounding white space, so "1.25x" and "1,25" fail too.
TEST(PageZoom, SavedLevelIsTakenToTheNearestStepAndAnythingElseIsActualSize) {
  struct Case {
    std::optional<std::string> saved;
    double level;
  };
  const Case cases[] = {
      {std::nullopt, 1.0}, {"1.25", 1.25}, {" 1.50\n", 1.5}, {"1.3", 1.25}, {"1.4", 1.5},
      {"0.3", 0.3},        {"3", 3.0},     {"3.01", 1.0},    {"0.29", 1.0}, {"-1", 1.0},
      {"", 1.0},           {"big", 1.0},   {"1.25x", 1.0},   {"nan", 1.0},  {"inf", 1.0},
      {"1,25", 1.0},       {"1e400", 1.0}, {"0.7", 0.67},    {"2.25", 2.0}, {"125", 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(savedZoomLevel(c.saved), c.level) << c.saved.value_or("<none>");
  }
  // What zoomLevelText writes must read back as the very same step, or the kept level would drift
  // from run to run.
  for (double step : kZoomSteps) EXPECT_DOUBLE_EQ(savedZoomLevel(zoomLevelText(step)), step);
}

// Fractions are held until they make a whole notch: 0.4, 0.3 and 0.3 give one step at the third
// call, and nothing is left over.
TEST(PageZoom, WheelTakesOneStepPerNotchAndAddsUpSmoothDeltas) {
  WheelZoom wheel;
  EXPECT_EQ(wheel.add(1.0), 1);
  EXPECT_EQ(wheel.add(-1.0), -1);
  EXPECT_EQ(wheel.add(0.4), 0);
  EXPECT_EQ(wheel.add(0.3), 0);
  EXPECT_EQ(wheel.add(0.3), 1);
  EXPECT_EQ(wheel.add(0.1), 0);
  // With the 0.1 above these make ten tenths. In double arithmetic that sum falls just short of 1,
  // so the step at the tenth depends on a small tolerance.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(wheel.add(0.1), i == 8 ? 1 : 0) << i;
  // A turn the other way forgets what was pending.
  EXPECT_EQ(wheel.add(0.9), 0);
  EXPECT_EQ(wheel.add(-0.5), 0);
  // Had the 0.9 been kept, the two half turns back would leave -0.1 and no step; -1 shows that it
  // was dropped at the turn.
  EXPECT_EQ(wheel.add(-0.5), -1);
  EXPECT_EQ(wheel.add(2.0), 2);
}

// Each run has its own scope, so the first controller is gone before the next one reads the level
// from the same home.
TEST(PageZoom, KeptLevelIsAppliedBeforeTheFirstPageAndEachChangeIsKept) {
  TemporaryHome home;
  {
    WindowRun run;
    run.controller->makeWindow();
    EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 1.0);
    run.controller->changePageZoom(PageZoomChange::In);
    run.controller->changePageZoom(PageZoomChange::In);
    EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 1.25);
    // Read while the run is still going: the level is written at the change itself, not at the
    // stop.
    EXPECT_EQ(platform::glib::loadFrameValue(kFrameAutosaveName, platform::glib::kPageZoomKey),
              "1.25");
  }
  {
    WindowRun run;
    run.controller->makeWindow();
    EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 1.25);
    EXPECT_TRUE(run.web().zoomSetBeforeLoad());
    // Half a notch moves nothing; the second half completes it, and 1.25 goes one step down to
    // 1.10.
    run.controller->scrollPageZoom(-0.5);
    EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 1.25);
    run.controller->scrollPageZoom(-0.5);
    EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 1.10);
    run.controller->changePageZoom(PageZoomChange::ActualSize);
    EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 1.0);
    // The frame saved at the stop keeps the level beside it.
    run.window().saveFrameUsingName(kFrameAutosaveName);
  }
  EXPECT_EQ(platform::glib::loadFrameValue(kFrameAutosaveName, platform::glib::kPageZoomKey),
            "1.00");
  // A damaged level starts at the actual size.
  platform::glib::saveFrameValue(kFrameAutosaveName, platform::glib::kPageZoomKey, "lots");
  WindowRun run;
  run.controller->makeWindow();
  EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 1.0);
  // The damaged zoom value must not spoil the window's frame, which is kept under the same name.
  EXPECT_TRUE(run.window().frame().width > 0);
}

// Zoom In and Zoom Out are disabled at 300 % and 30 %; each change shows its level for 1.5 s.
TEST(PageZoom, ZoomItemsAreDisabledAtTheEndsAndEachChangeShowsTheLevel) {
  TemporaryHome home;
  platform::glib::saveFrameValue(kFrameAutosaveName, platform::glib::kPageZoomKey, "3.00");
  WindowRun run;
  run.controller->makeWindow();
  using platform::StandardAction;
  EXPECT_FALSE(run.platform.actionEnabled(StandardAction::ZoomIn));
  EXPECT_TRUE(run.platform.actionEnabled(StandardAction::ZoomOut));
  EXPECT_TRUE(run.platform.actionEnabled(StandardAction::ActualSize));
  // Nothing shows for the level a run starts with.
  EXPECT_TRUE(run.window().zoomLevelsShown().empty());
  // Already at 3.00, so the level does not change and nothing is shown for it.
  run.controller->changePageZoom(PageZoomChange::In);
  EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 3.0);
  EXPECT_TRUE(run.window().zoomLevelsShown().empty());
  run.controller->changePageZoom(PageZoomChange::Out);
  EXPECT_TRUE(run.platform.actionEnabled(StandardAction::ZoomIn));
  EXPECT_TRUE(run.platform.actionEnabled(StandardAction::ZoomOut));
  // More presses than there are steps, so the last ones meet the lower end.
  for (int i = 0; i < 20; ++i) run.controller->changePageZoom(PageZoomChange::Out);
  EXPECT_DOUBLE_EQ(run.web().zoomLevel(), 0.30);
  EXPECT_TRUE(run.platform.actionEnabled(StandardAction::ZoomIn));
  EXPECT_FALSE(run.platform.actionEnabled(StandardAction::ZoomOut));
  run.controller->changePageZoom(PageZoomChange::ActualSize);
  run.controller->scrollPageZoom(1);
  run.controller->scrollPageZoom(1);
  const auto& shown = run.window().zoomLevelsShown();
  // Must stop the test when it fails: the indexes below subtract from an unsigned size, which
  // would wrap on a shorter list.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[0].first, "Zoom 250 %");
  EXPECT_EQ(shown[shown.size() - 3].first, "Zoom 100 %");
  EXPECT_EQ(shown[shown.size() - 2].first, "Zoom 110 %");
  EXPECT_EQ(shown.back().first, "Zoom 125 %");
  EXPECT_DOUBLE_EQ(shown.back().second, 1.5);
  EXPECT_EQ(zoomLevelName(0.67), "Zoom 67 %");
}

}  // namespace
}  // namespace qb::test
