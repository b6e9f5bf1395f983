// The real application under Xvfb: the quillbay program with the demo server (held back until the
// loading page has been seen), driven by real keys, with a proxy trap in the
// environment: the loading page, then the server's page, an outside link handed to the recording
// handler, an invite link from a second start, a download beside an existing file, Ctrl+Q while the
// server is busy showing the close question, Escape keeping the application, and a quit that saves
// and stops the server.
#include "platform/glib/frame_store.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

TEST(QuillbayWindow, LoadsServesConfinesDownloadsAsksAndQuitsCleanly) {
  TemporaryHome home;
  std::string record = gui::installRecordingHandler(home.path());
  gui::PageServer trap({"trap", home.path() + "/proxy-trap.txt"});
  ASSERT_GT(trap.port(), 0);
  std::string proxy = "http://127.0.0.1:" + std::to_string(trap.port()) + "/";

  // The demo server, held back until the gate file exists, so that the loading page shows.
  std::string resources = makeResourceFolder(home.path());
  std::string gate = home.path() + "/server-gate";
  std::ofstream(resources + "/boot.py")
      << "import os, runpy, sys, time\nwhile not os.path.exists('" << gate
      << "'):\n    time.sleep(0.05)\nsys.argv[0] = '" QB_SOURCE_DIR
         "/resources/boot.py'\nrunpy.run_path(sys.argv[0], run_name='__main__')\n";
  fs::create_directories(home.path() + "/Downloads");
  std::ofstream(home.path() + "/Downloads/notes.txt") << "mine\n";

  Host app(QB_APP_ROOT "/bin/quillbay", {},
           {{"QUILLBAY_RESOURCE_DIR", resources},
            {"http_proxy", proxy},
            {"HTTP_PROXY", proxy},
            {"https_proxy", proxy},
            {"HTTPS_PROXY", proxy}});
  ASSERT_GT(app.pid(), 0);
  Watchdog watchdog(240);

  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 90));
  std::string main = windows[0];
  Geometry frame = geometryOf(main);
  ASSERT_GT(frame.width, 0);
  int sampleX = frame.x + frame.width * 3 / 4;
  int sampleY = frame.y + frame.height - 30;

  // The loading page's background, then the server's page.
  EXPECT_TRUE(pumpUntil([&] { return pixel(sampleX, sampleY) == "#F4F5F7"; }, 10))
      << pixel(sampleX, sampleY);
  std::ofstream(gate) << "go\n";
  EXPECT_TRUE(pumpUntil([&] { return pixel(sampleX, sampleY) == "#FFFFFF"; }, 30))
      << pixel(sampleX, sampleY);
  std::string windowLog = windowLogFile();
  // The page's script, at its end, asks for the state: the page is all there.
  EXPECT_TRUE(pumpUntil(
      [&] {
        std::string log = readFile(windowLog);
        return log.find("\"GET /TOKEN/frame HTTP") != std::string::npos &&
               log.find("\"GET /TOKEN/state HTTP") != std::string::npos;
      },
      10))
      << readFile(windowLog);

  // The first link goes outside: handed to the desktop, never loaded in the window.
  keys(main, {"Tab", "Return"});
  EXPECT_TRUE(pumpUntil([&] { return readFile(record) == "https://example.com/\n"; }, 10))
      << readFile(record);

  // A second start with an invite link hands the link to this one over the session bus and
  // ends at once; the code reaches the server.
  EXPECT_EQ(runTool({QB_APP_ROOT "/bin/quillbay", "quillbay://join/qb2-AbCdEfGh12"}, 30), 0);
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(windowLog).find("invite passed on") != std::string::npos; }, 15))
      << readFile(windowLog);
  EXPECT_EQ(visibleWindows().size(), 1u);

  // The fifth focusable element saves notes.txt, which exists: the new file takes a free name.
  keys(main, {"Tab", "Tab", "Tab", "Tab", "Return"});
  std::string saved = home.path() + "/Downloads/notes 2.txt";
  EXPECT_TRUE(pumpUntil([&] { return readFile(saved) == "Notes from the quillbay demo.\n"; }, 15));
  EXPECT_EQ(readFile(home.path() + "/Downloads/notes.txt"), "mine\n");

  // The server says it is busy: Ctrl+Q shows the close question on the window.
  const std::string url = gui::demoServerAddress(windowLog);
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(gui::makeDemoServerBusy(url, "Save the garden?", "Garden plan"));

  keys(main, {"ctrl+q"});
  std::string question = waitForSecondWindow(main, 10);
  ASSERT_FALSE(question.empty()) << "no close question";
  shoot("close-question");
  keys(question, {"Escape"});
  EXPECT_TRUE(pumpUntil([&] { return visibleWindows().size() == 1; }, 10));
  EXPECT_TRUE(
      pumpUntil([&] { return readFile(windowLog).find("keep working") != std::string::npos; }, 10))
      << readFile(windowLog);
  // Shows that the application stays: it has not ended a second later.
  pumpFor(1.0);
  EXPECT_FALSE(app.ended());

  // Asked again, "Stop and close" (the default, Return): saved, stopped, ended.
  keys(main, {"ctrl+q"});
  question = waitForSecondWindow(main, 10);
  ASSERT_FALSE(question.empty()) << "no close question";
  keys(question, {"Return"});
  ASSERT_TRUE(app.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(app.status()) && WEXITSTATUS(app.status()) == 0) << app.status();
  EXPECT_NE(readFile(windowLog).find("closing: saved"), std::string::npos) << readFile(windowLog);
  EXPECT_TRUE(fs::exists(home.path() + "/.hearthnest/demo-state.json"));
  std::string hostLog = readFile(hostLogFile());
  EXPECT_NE(hostLog.find("] closed\n"), std::string::npos) << hostLog;
  auto savedFrame = platform::glib::loadFrame("quillbay main window");
  ASSERT_TRUE(savedFrame);
  EXPECT_EQ(savedFrame->width, frame.width);
  EXPECT_EQ(savedFrame->height, frame.height);

  // Nothing ever went through the proxy.
  EXPECT_EQ(readFile(home.path() + "/proxy-trap.txt"), "");
}

}  // namespace
}  // namespace qb::test::desktop
