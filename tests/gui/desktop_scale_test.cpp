// At GDK_SCALE=2 (on a 2880x1800 screen, 1440x900 in the window's units, see tests/CMakeLists.txt)
// the window's saved frame is in the same units as at scale 1: a frame saved before is the
// window's frame, twice as many pixels on the screen, and is saved back unchanged.
#include "platform/glib/frame_store.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

TEST(DesktopScale, AtScaleTwoTheSavedFrameIsInTheSameUnitsAndRoundTrips) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(120);
  ASSERT_EQ(capture({"xdotool", "getdisplaygeometry"}), "2880 1800\n");
  const platform::Rect before{200, 100, 1000, 700};
  ASSERT_TRUE(platform::glib::saveFrame("quillbay main window", before));
  std::string record = home.path() + "/record.jsonl";
  Host host(kProgram, {},
            {{"QUILLBAY_RESOURCE_DIR", recordingResources(home.path())},
             {"QB_CONTROL_MODE", "idle"},
             {"QB_CONTROL_RECORD", record},
             {"GDK_SCALE", "2"}});
  ASSERT_GT(host.pid(), 0);
  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 30));
  ASSERT_TRUE(pumpUntil(
      [&] { return readFile(hostLogFile()).find("quillbay is ready") != std::string::npos; }, 30));
  // The window's place and size, once the X server has them.
  std::string geometry;
  pumpUntil(
      [&] {
        geometry = capture({"xdotool", "getwindowgeometry", windows[0]});
        return geometry.find("Position: 400,200") != std::string::npos &&
               geometry.find("Geometry: 2000x1400") != std::string::npos;
      },
      10);
  EXPECT_NE(geometry.find("Position: 400,200"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 2000x1400"), std::string::npos) << geometry;

  kill(host.pid(), SIGTERM);
  ASSERT_TRUE(host.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
  EXPECT_EQ(platform::glib::loadFrame("quillbay main window"), before);
}

}  // namespace
}  // namespace qb::test::desktop
