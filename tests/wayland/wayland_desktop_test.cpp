// The real program in a Wayland session (a headless weston, scripts/headless-wayland.sh), with no
// X display: the loading page then the server's page on screen, the window's app_id, a second
// start handing its link over, SIGTERM running the close handshake, the window's size saved and
// restored, and no GTK or GDK complaint beyond the one the headless compositor causes. The
// compositor has no seat, so no keys can be typed here: those tests stay on X11.
#include <sys/stat.h>

#include "platform/glib/frame_store.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

// The headless compositor has no seat, so GDK asks for a keyboard that isn't there; this is the
// only complaint it causes.
constexpr const char* kNoSeatComplaint = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)'";
// In its sandbox the web process's GDK reads the desktop's settings from the settings portal,
// which this bare session doesn't run; it then keeps its defaults.
constexpr const char* kNoPortalComplaint =
    "Failed to read portal settings: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown";

// How many pixels of the whole output have exactly this colour, from a fresh screenshot.
long pixelsOf(const std::string& folder, const std::string& colour) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  int status = -1;
  std::string said =
      capture({"sh", "-c", "cd \"$0\" && weston-screenshooter", folder}, {}, &status);
  if (status != 0) {
    ADD_FAILURE() << "weston-screenshooter: " << said;
    return -1;
  }
  std::string shot;
  for (const auto& entry : fs::directory_iterator(folder)) shot = entry.path();
  if (shot.empty()) return -1;
  std::string count =
      capture({"convert", shot, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque",
               colour, "-format", "%[fx:round(mean*w*h)]", "info:"});
  return count.empty() ? -1 : std::atol(count.c_str());
}

// Lines that GTK, GDK or GLib printed as criticals or warnings, less the compositor's own.
std::string complaints(const std::string& output) {
  std::istringstream lines(output);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    bool complaint = line.find("-CRITICAL **") != std::string::npos ||
                     line.find("-WARNING **") != std::string::npos;
    bool known = line.find(kNoSeatComplaint) != std::string::npos ||
                 (line.starts_with("(WebKitWebProcess:") &&
                  line.find(kNoPortalComplaint) != std::string::npos);
    if (complaint && !known) found += line + "\n";
  }
  return found;
}

// The quillbay program with its standard error in a file.
std::unique_ptr<Host> startWithOutputIn(const std::string& file, const Environment& environment) {
  return std::make_unique<Host>(
      "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" 2>\"$1\"", kProgram, file},
      environment);
}

TEST(WaylandDesktop, ShowsItsPagesUnderOneIdHandsLinksOverAndQuitsInOrder) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/headless-wayland.sh";
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(200);
  std::string shots = home.path() + "/shots";
  fs::create_directories(shots);

  // The demo server, started once the test has seen the loading page.
  std::string resources = makeResourceFolder(home.path());
  std::string go = home.path() + "/go";
  std::ofstream(resources + "/boot.py")
      << "import os, runpy, sys, time\nfor _ in range(600):\n    if os.path.exists('" << go
      << "'):\n        break\n    time.sleep(0.1)\nsys.argv[0] = '" QB_SOURCE_DIR
         "/resources/boot.py'\nrunpy.run_path(sys.argv[0], run_name='__main__')\n";
  std::string output = home.path() + "/stderr.txt";
  auto host = startWithOutputIn(
      output, {{"QUILLBAY_RESOURCE_DIR", resources}, {"WAYLAND_DEBUG", "client"}});
  ASSERT_GT(host->pid(), 0);
  std::string hostLog = hostLogFile();
  std::string windowLog = windowLogFile();

  // The loading page's background fills most of the window, then the server's page's.
  long loading = 0, served = 0;
  EXPECT_TRUE(pumpUntil([&] { return (loading = pixelsOf(shots, "#F4F5F7")) > 200000; }, 30))
      << loading << "\n"
      << readFile(hostLog);
  std::ofstream{go};
  EXPECT_TRUE(pumpUntil([&] { return (served = pixelsOf(shots, "#FFFFFF")) > 200000; }, 30))
      << served << "\n"
      << readFile(windowLog);
  std::printf("pixels of the loading page %ld, of the server's page %ld\n", loading, served);
  std::vector<int> everything = descendants(host->pid());
  everything.push_back(host->pid());

  // One id: the window's app_id is the application id.
  EXPECT_NE(readFile(output).find(".set_app_id(\"org.quillbay.Host\")"), std::string::npos);

  // A second start hands its link to this one over the session bus and ends.
  EXPECT_EQ(runTool({kProgram, "quillbay://join/qb2-WaylandGo1"}, 30), 0);
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(windowLog).find("invite passed on") != std::string::npos; }, 15))
      << readFile(windowLog);
  EXPECT_EQ(countOf(readFile(hostLog), "] start: quillbay "), 1);

  // SIGTERM is a quit request: the close handshake runs, the server saves and is stopped.
  kill(host->pid(), SIGTERM);
  ASSERT_TRUE(host->waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host->status()) && WEXITSTATUS(host->status()) == 0) << host->status();
  EXPECT_NE(readFile(windowLog).find("closing: saved"), std::string::npos) << readFile(windowLog);
  auto state =
      nlohmann::json::parse(readFile(home.path() + "/.hearthnest/demo-state.json"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.value("invite", ""), "qb2-WaylandGo1");
  EXPECT_NE(readFile(hostLog).find("] closed\n"), std::string::npos) << readFile(hostLog);
  EXPECT_EQ(stillRunning(everything), "");
  EXPECT_EQ(complaints(readFile(output)), "");
}

// The size is the window's; its position belongs to the compositor, which never says where the
// window is: the saved position is kept as it was, for the next start on X11.
TEST(WaylandDesktop, TheSizeIsRestoredAndSavedAndThePositionKept) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(120);
  const platform::Rect before{123, 77, 900, 640};
  ASSERT_TRUE(platform::glib::saveFrame("quillbay main window", before));
  std::string record = home.path() + "/record.jsonl";
  std::string output = home.path() + "/stderr.txt";
  auto host = startWithOutputIn(output, {{"QUILLBAY_RESOURCE_DIR", recordingResources(home.path())},
                                         {"QB_CONTROL_MODE", "idle"},
                                         {"QB_CONTROL_RECORD", record},
                                         {"WAYLAND_DEBUG", "client"}});
  ASSERT_GT(host->pid(), 0);
  ASSERT_TRUE(pumpUntil(
      [&] { return readFile(hostLogFile()).find("quillbay is ready") != std::string::npos; }, 30));
  // The window's geometry as the compositor was told it, once it is the saved width.
  std::string said;
  size_t at = std::string::npos;
  int x = 0, y = 0, width = 0, height = 0;
  auto told = [&] {
    said = readFile(output);
    at = said.rfind(".set_window_geometry(");
    return at != std::string::npos &&
           std::sscanf(said.c_str() + said.find('(', at), "(%d, %d, %d, %d)", &x, &y, &width,
                       &height) == 4 &&
           width == 900;
  };
  pumpUntil(told, 10);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(width, 900);
  EXPECT_GE(height, 640);

  // The quit comes once a web process has asked for the server's page, so it is past its own
  // start: a web process still starting when the host quits finds its bus proxy gone and says so
  // ("Settings portal not found: …", "Failed to read portal settings: The connection is
  // closed"), which isn't what this test is about.
  EXPECT_TRUE(pumpUntil(
      [&] {
        for (const auto& entry : recordOf(record))
          if (entry.value("method", "") == "GET") return true;
        return false;
      },
      30))
      << readFile(record);

  kill(host->pid(), SIGTERM);
  ASSERT_TRUE(host->waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host->status()) && WEXITSTATUS(host->status()) == 0) << host->status();
  EXPECT_EQ(platform::glib::loadFrame("quillbay main window"), before);
  EXPECT_EQ(complaints(readFile(output)), "");
}

}  // namespace
}  // namespace qb::test::desktop
