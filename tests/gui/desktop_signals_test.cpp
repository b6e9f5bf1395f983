// Quit requests from the system and the host's sudden death, on the real program: SIGTERM with a
// busy server shows the close question, and "Stop and close" saves and stops the server; SIGINT to
// the program, or to its whole process group as a terminal's Ctrl+C sends it, reaches the
// window's program once and never the server (it leads its own group) or the web engine's
// helpers, and the server is stopped in order; SIGHUP quits the same way; a program killed
// outright takes its server down. Nothing is left running.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

class DesktopSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans come to this process, so a server that outlives its host is seen and reaped here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    gui::installRecordingHandler(home_.path());
  }

  // Starts the host with the recording fixture as its server (or, with no mode, the demo server)
  // and waits for its window and a ready server; fills host_, server_ and window_.
  void start(const std::string& mode, Host::Start how = Host::Start::Alone) {
    Environment environment{{"QUILLBAY_RESOURCE_DIR", std::nullopt}};
    if (!mode.empty()) {
      environment = {{"QUILLBAY_RESOURCE_DIR", recordingResources(home_.path())},
                     {"QB_CONTROL_MODE", mode},
                     {"QB_CONTROL_RECORD", record_}};
    }
    host_ = std::make_unique<Host>(kProgram, std::vector<std::string>{}, environment, how);
    ASSERT_GT(host_->pid(), 0);
    ASSERT_TRUE(pumpUntil(
        [&] { return readFile(hostLogFile()).find("quillbay is ready") != std::string::npos; }, 30))
        << readFile(hostLogFile());
    std::vector<std::string> windows;
    ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 20));
    window_ = windows[0];
    server_ = serverOf(host_->pid());
    ASSERT_GT(server_, 0);
    hostProcess_ = hostProcessOf(host_->pid());
    // The program's group (a terminal's foreground group) holds only quillbay, the stand-in: the
    // window's program leads a group of its own, with the web engine's helpers, and the server
    // another.
    EXPECT_EQ(processInfo(server_)->group, server_);
    EXPECT_EQ(processInfo(hostProcess_)->group, hostProcess_);
    everything_ = descendants(host_->pid());
    for (int pid : everything_)
      EXPECT_NE(processInfo(pid)->group, host_->pid()) << commandLine(pid);
    everything_.push_back(host_->pid());
  }

  void expectNothingLeft() { EXPECT_EQ(stillRunning(everything_), ""); }

  // Started with the demo server (it ends on SIGINT and prints "stopped"; nothing of the host
  // reads it now).
  void expectKillingTakesTheServerDown(int pid) {
    expectKillingTakesTheServerDown([pid] { kill(pid, SIGKILL); });
  }
  void expectKillingTakesTheServerDown(const std::function<void()>& killing) {
    auto killed = std::chrono::steady_clock::now();
    killing();
    ASSERT_TRUE(host_->waitForEnd(10));
    EXPECT_TRUE(WIFSIGNALED(host_->status()) && WTERMSIG(host_->status()) == SIGKILL)
        << host_->status();
    EXPECT_TRUE(pumpUntil([&] { return runsNoMore(server_); }, 10));
    std::printf("server gone %.2f s after the kill\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    // Told with SIGINT by the guard, so no close request came: nothing was saved.
    EXPECT_FALSE(fs::exists(home_.path() + "/.hearthnest/demo-state.json"));
    expectNothingLeft();
  }

  TemporaryHome home_;
  std::string record_ = home_.path() + "/record.jsonl";
  std::unique_ptr<Host> host_;
  int hostProcess_ = 0;
  int server_ = 0;
  std::string window_;
  std::vector<int> everything_;
  Watchdog watchdog_{150};
};

TEST_F(DesktopSignals, TermWithABusyServerAsksThenStopAndCloseSavesAndStops) {
  start("busy-question");
  if (HasFatalFailure()) return;
  kill(host_->pid(), SIGTERM);
  std::string question = waitForSecondWindow(window_);
  ASSERT_FALSE(question.empty()) << "no close question";
  if (const char* dir = std::getenv("QB_GUI_SHOT_DIR")) {
    runTool({"import", "-window", "root", std::string(dir) + "/close-question-on-sigterm.png"});
  }
  EXPECT_EQ(requestKinds(record_), std::vector<std::string>{"ask"});
  EXPECT_FALSE(host_->ended());

  // "Stop and close" is the default button: Return.
  auto answered = std::chrono::steady_clock::now();
  keys(question, {"Return"});
  ASSERT_TRUE(host_->waitForEnd(30));
  std::printf("from the answer to the host's end: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count());
  EXPECT_TRUE(WIFEXITED(host_->status()) && WEXITSTATUS(host_->status()) == 0) << host_->status();
  EXPECT_EQ(requestKinds(record_), (std::vector<std::string>{"ask", "save", "sigint"}));
  EXPECT_NE(readFile(windowLogFile()).find("closing: saved"), std::string::npos);
  std::string hostLog = readFile(hostLogFile());
  EXPECT_NE(hostLog.find("] closed\n"), std::string::npos) << hostLog;
  EXPECT_EQ(hostLog.find("stopped by itself"), std::string::npos) << hostLog;
  expectNothingLeft();
}

// A terminal's Ctrl+C is SIGINT to its foreground process group. The server leads a group of its
// own (checked in start()), so of the two only the host gets it: the host then stops the server
// in order. Had the server been hit too, its SIGINT would come first and the host would report an
// end by itself.
TEST_F(DesktopSignals, InterruptReachesOnlyTheHostWhichStopsTheServerInOrder) {
  start("idle");
  if (HasFatalFailure()) return;
  kill(host_->pid(), SIGINT);
  ASSERT_TRUE(host_->waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host_->status()) && WEXITSTATUS(host_->status()) == 0) << host_->status();
  EXPECT_EQ(requestKinds(record_), (std::vector<std::string>{"ask", "save", "sigint"}));
  std::string hostLog = readFile(hostLogFile());
  EXPECT_NE(hostLog.find("] closed\n"), std::string::npos) << hostLog;
  EXPECT_EQ(hostLog.find("stopped by itself"), std::string::npos) << hostLog;
  EXPECT_TRUE(readFile(logsDir() + "/crashed").empty());
  expectNothingLeft();
}

// A terminal's Ctrl+C goes to its whole foreground group: only the stand-in is there, and it
// passes one SIGINT on. The web engine's helpers, out of that group, keep the page alive while
// the server is asked to save.
TEST_F(DesktopSignals, CtrlCInATerminalSavesAndStopsInOrder) {
  start("idle", Host::Start::InTerminal);
  if (HasFatalFailure()) return;
  host_->type("\x03");
  ASSERT_TRUE(host_->waitForEnd(30)) << host_->printed();
  EXPECT_TRUE(WIFEXITED(host_->status()) && WEXITSTATUS(host_->status()) == 0)
      << host_->status() << "\n"
      << host_->printed();
  EXPECT_EQ(requestKinds(record_), (std::vector<std::string>{"ask", "save", "sigint"}));
  std::string hostLog = readFile(hostLogFile());
  EXPECT_NE(hostLog.find("] closed\n"), std::string::npos) << hostLog;
  EXPECT_EQ(hostLog.find("web process stopped"), std::string::npos) << hostLog;
  expectNothingLeft();
}

TEST_F(DesktopSignals, HangUpIsAQuitRequestToo) {
  start("idle");
  if (HasFatalFailure()) return;
  kill(host_->pid(), SIGHUP);
  ASSERT_TRUE(host_->waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host_->status()) && WEXITSTATUS(host_->status()) == 0) << host_->status();
  EXPECT_EQ(requestKinds(record_), (std::vector<std::string>{"ask", "save", "sigint"}));
  expectNothingLeft();
}

// Killed outright, the stand-in takes the window's program with it; either way the server goes
// down, and the stand-in ends as the window's program ended.
TEST_F(DesktopSignals, AHostKilledOutrightTakesItsServerDown) {
  start("");
  if (HasFatalFailure()) return;
  expectKillingTakesTheServerDown(host_->pid());
}

TEST_F(DesktopSignals, AWindowProgramKilledOutrightTakesItsServerDownAndEndsItsStandIn) {
  start("");
  if (HasFatalFailure()) return;
  expectKillingTakesTheServerDown(hostProcess_);
}

TEST_F(DesktopSignals, BothKilledAtOnceTakeTheServerDown) {
  start("");
  if (HasFatalFailure()) return;
  expectKillingTakesTheServerDown([&] {
    kill(host_->pid(), SIGKILL);
    kill(hostProcess_, SIGKILL);
  });
}

TEST_F(DesktopSignals, TheStandInsWholeGroupKilledTakesTheServerDown) {
  start("");
  if (HasFatalFailure()) return;
  expectKillingTakesTheServerDown([&] { kill(-host_->pid(), SIGKILL); });
}

}  // namespace
}  // namespace qb::test::desktop
