// The whole road on the real program with the demo server, driven by keys: start, ready, an
// invite link from another start, a download, a page dialog, a busy server closed with the
// window's Close answered "Stop and close", the server's save and stop seen on its side, "closed"
// in the host log, and no process left behind.
#include "platform/glib/http.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

TEST(DesktopRoad, StartInviteDownloadDialogBusyCloseSaveStopAndNothingLeft) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  fs::create_directories(home.path() + "/Downloads");
  std::string outside = gui::installRecordingHandler(home.path());
  Watchdog watchdog(200);
  std::string hostLog = hostLogFile();
  std::string windowLog = windowLogFile();

  auto began = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  Host host(kProgram, {}, {{"QUILLBAY_RESOURCE_DIR", std::nullopt}});
  ASSERT_GT(host.pid(), 0);
  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 30))
      << windows.size() << " windows; ended " << host.ended() << " " << host.status() << "\n"
      << readFile(hostLog) << readFile(windowLog) << "DISPLAY=" << std::getenv("DISPLAY") << "\n"
      << capture({"sh", "-c", "ls -l /tmp/.X*-lock; ps -eo pid,args | grep -v grep | grep Xvfb"});
  std::string main = windows[0];
  // The page's script, at its end, asks for the state: the page is all there.
  ASSERT_TRUE(pumpUntil(
      [&] {
        std::string log = readFile(windowLog);
        return log.find("\"GET /TOKEN/ HTTP") != std::string::npos &&
               log.find("\"GET /TOKEN/state HTTP") != std::string::npos;
      },
      30))
      << readFile(windowLog);
  std::printf("window shown and the server's page asked for %.2f s after the start\n", since());
  std::vector<int> everything = descendants(host.pid());
  everything.push_back(host.pid());
  int server = serverOf(host.pid());
  ASSERT_GT(server, 0);

  // An invite link from outside, through another start.
  EXPECT_EQ(runTool({kProgram, "quillbay://join/qb2-RoadCode42"}, 30), 0);
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(windowLog).find("invite passed on") != std::string::npos; }, 15))
      << readFile(windowLog);

  // The fifth focusable element saves notes.txt into Downloads.
  keys(main, {"Tab", "Tab", "Tab", "Tab", "Tab", "Return"});
  EXPECT_TRUE(pumpUntil(
      [&] {
        return readFile(home.path() + "/Downloads/notes.txt") == "Notes from the quillbay demo.\n";
      },
      15))
      << [&] {
           std::string names;
           for (const auto& entry : fs::directory_iterator(home.path() + "/Downloads"))
             names += entry.path().filename().string() + " ";
           return names;
         }();

  // Two further on, the alert button: its dialog shows on the window; Return answers it.
  keys(main, {"Tab", "Tab", "Return"});
  std::string dialog = waitForSecondWindow(main);
  EXPECT_FALSE(dialog.empty()) << "no page dialog";
  if (!dialog.empty()) {
    keys(dialog, {"Return"});
    EXPECT_TRUE(pumpUntil([&] { return visibleWindows().size() == 1; }, 10));
  }

  // The server says it is busy; the window's Close asks first.
  const std::string url = gui::demoServerAddress(windowLog);
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(gui::makeDemoServerBusy(url, "Stop the road?", "Road plan"));

  keys(main, {"ctrl+w"});
  std::string question = waitForSecondWindow(main);
  ASSERT_FALSE(question.empty()) << "no close question";
  EXPECT_NE(readFile(windowLog).find("close asked while busy"), std::string::npos);
  keys(question, {"Return"});
  ASSERT_TRUE(host.waitForEnd(30));
  std::printf("whole road %.2f s\n", since());
  EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();

  // The server's side: it saved the code and the project; it was stopped (below: gone).
  std::string log = readFile(windowLog);
  EXPECT_NE(log.find("\nsaved\n"), std::string::npos) << log;
  auto state =
      nlohmann::json::parse(readFile(home.path() + "/.hearthnest/demo-state.json"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.value("invite", ""), "qb2-RoadCode42");
  EXPECT_EQ(state.value("project", ""), "Road plan");
  EXPECT_NE(log.find("stop and close"), std::string::npos);
  EXPECT_NE(log.find("closing: saved"), std::string::npos);
  std::string hostText = readFile(hostLog);
  EXPECT_NE(hostText.find("] closed\n"), std::string::npos) << hostText;
  EXPECT_EQ(hostText.find("stopped by itself"), std::string::npos) << hostText;

  EXPECT_EQ(stillRunning(everything), "");
  EXPECT_EQ(readFile(outside), "");  // nothing went outside
}

// Window mode with no display to reach says so and ends, with no server started and no log.
TEST(DesktopRoad, WithoutADisplayItSaysSoAndEnds) {
  TemporaryHome home;
  int status = -1;
  std::string said = capture({kProgram},
                             {{"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"QUILLBAY_RESOURCE_DIR", std::nullopt}},
                             &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("quillbay: couldn't open a window: no display could be reached\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(readFile(hostLogFile()), "");
}

}  // namespace
}  // namespace qb::test::desktop
