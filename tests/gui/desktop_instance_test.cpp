// One quillbay per session: a second start hands its links to the running one over the session
// bus and ends, starting no server and leaving the running one's files alone; without a session bus
// a start runs alone and says so once in the host log, after its start line.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

// How many times the recording fixture started as a server.
int serverStarts(const std::string& record) {
  int starts = 0;
  for (const auto& entry : recordOf(record)) starts += entry.value("event", "") == "start";
  return starts;
}

TEST(DesktopInstance, ASecondStartHandsItsLinkOverAndLeavesTheFirstAlone) {
  // Orphans come to this process, so what outlives the host is seen and reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(150);
  std::string record = home.path() + "/record.jsonl";
  Environment environment = {{"QUILLBAY_RESOURCE_DIR", recordingResources(home.path())},
                             {"QB_CONTROL_MODE", "idle"},
                             {"QB_CONTROL_RECORD", record}};

  // Links on the first start arrive as a list too; the code waits for the address.
  Host first(kProgram, {"quillbay://join/qb2-firstcode1"}, environment);
  ASSERT_GT(first.pid(), 0);
  std::string hostLog = hostLogFile();
  std::string windowLog = windowLogFile();
  ASSERT_TRUE(pumpUntil(
      [&] { return readFile(hostLog).find("quillbay is ready") != std::string::npos; }, 30))
      << readFile(hostLog);
  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 20));
  ASSERT_TRUE(pumpUntil(
      [&] { return readFile(windowLog).find("invite passed on") != std::string::npos; }, 15))
      << readFile(windowLog);
  std::string logBefore = readFile(windowLog);
  std::vector<int> everything = descendants(first.pid());
  everything.push_back(first.pid());

  // Two more starts with links: each ends at once with status 0; the last code reaches the
  // server; still one window, one start line, and the window log only grew.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runTool({kProgram, "quillbay://join/qb2-secondcode2"}, 30), 0);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("a second start handed its link over in %.2f s\n", seconds);
  EXPECT_EQ(runTool({kProgram, "quillbay://join/qb2-thirdcode33"}, 30), 0);
  ASSERT_TRUE(pumpUntil(
      [&] {
        auto kinds = requestKinds(record);
        return !kinds.empty() && kinds.back() == "invite qb2-thirdcode33";
      },
      15));
  EXPECT_EQ(requestKinds(record),
            (std::vector<std::string>{"invite qb2-firstcode1", "invite qb2-secondcode2",
                                      "invite qb2-thirdcode33"}));
  EXPECT_EQ(visibleWindows(), windows);
  EXPECT_EQ(countOf(readFile(hostLog), "] start: quillbay "), 1) << readFile(hostLog);
  // The server starts before the window: a start that is not the only instance starts none.
  EXPECT_EQ(serverStarts(record), 1);
  // The server records an invite before its reply reaches the window, which notes it then.
  std::string logAfter;
  EXPECT_TRUE(pumpUntil(
      [&] { return countOf(logAfter = readFile(windowLog), "invite passed on") == 3; }, 15))
      << logAfter;
  EXPECT_EQ(logAfter.substr(0, logBefore.size()), logBefore);

  // A link that is not UTF-8 is handed over without a GLib warning and ignored by the running
  // one, as any link that isn't an invite.
  int status = -1;
  std::string said = capture({kProgram, "quillbay://join/qb2-\xff\xfeinvalid1"}, {}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
  ASSERT_TRUE(pumpUntil(
      [&] {
        return countOf(readFile(windowLog),
                       "a quillbay:// link that isn't an invite was ignored") == 1;
      },
      15))
      << readFile(windowLog);
  EXPECT_EQ(requestKinds(record).back(), "invite qb2-thirdcode33");

  // Started without arguments while one runs: the running one is brought forward, nothing else.
  EXPECT_EQ(runTool({kProgram}, 30), 0);
  // Shows that no other window or start follows the handover within the time.
  pumpFor(0.5);
  EXPECT_EQ(visibleWindows(), windows);
  EXPECT_EQ(countOf(readFile(hostLog), "] start: quillbay "), 1);
  EXPECT_EQ(serverStarts(record), 1);
  EXPECT_FALSE(first.ended());

  // The first one still quits in order.
  kill(first.pid(), SIGTERM);
  ASSERT_TRUE(first.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(first.status()) && WEXITSTATUS(first.status()) == 0) << first.status();
  EXPECT_EQ(requestKinds(record).back(), "sigint");
  EXPECT_EQ(stillRunning(everything), "");
}

TEST(DesktopInstance, WithoutASessionBusItRunsAloneAndSaysSoAfterTheStartLine) {
  // Orphans come to this process, so what outlives the host is seen and reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(120);
  std::string record = home.path() + "/record.jsonl";
  Environment environment = {{"QUILLBAY_RESOURCE_DIR", recordingResources(home.path())},
                             {"QB_CONTROL_MODE", "idle"},
                             {"QB_CONTROL_RECORD", record},
                             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                             {"AT_SPI_BUS_ADDRESS", std::nullopt},
                             {"NO_AT_BRIDGE", "1"}};
  Host alone(kProgram, {"quillbay://join/qb2-alonecode1"}, environment);
  ASSERT_GT(alone.pid(), 0);
  std::string hostLog = hostLogFile();
  ASSERT_TRUE(pumpUntil(
      [&] { return readFile(hostLog).find("quillbay is ready") != std::string::npos; }, 30))
      << readFile(hostLog);
  ASSERT_TRUE(pumpUntil(
      [&] {
        auto kinds = requestKinds(record);
        return !kinds.empty() && kinds.back() == "invite qb2-alonecode1";
      },
      15));
  std::vector<int> everything = descendants(alone.pid());
  everything.push_back(alone.pid());
  std::string log = readFile(hostLog);
  auto start = log.find("] start: quillbay ");
  auto notice = log.find("] no session bus: ");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(notice, std::string::npos) << log;
  EXPECT_LT(start, notice) << log;
  EXPECT_EQ(countOf(log, "] no session bus: "), 1) << log;

  kill(alone.pid(), SIGTERM);
  ASSERT_TRUE(alone.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(alone.status()) && WEXITSTATUS(alone.status()) == 0) << alone.status();
  EXPECT_NE(readFile(hostLog).find("] closed\n"), std::string::npos);
  EXPECT_EQ(stillRunning(everything), "");
}

}  // namespace
}  // namespace qb::test::desktop
