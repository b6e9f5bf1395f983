// The page's goodbye before a close, on the real program with a fixture page: a beacon the page
// sends on pagehide reaches the server before it is stopped; a page that asks to stay (after a
// click) gets the question, where "Stay" keeps the window and the server untouched and "Leave"
// closes through the handshake; "Keep working" on a busy server leaves the page working; a page
// stuck in an endless loop holds the close up only for the limit.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

class DesktopGoodbye : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    gui::installRecordingHandler(home_.path());
  }

  // The position of the first recorded kind that ends with `suffix`, or -1.
  int positionOf(const std::string& suffix) {
    const auto kinds = requestKinds(run_.record);
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i].ends_with(suffix)) return static_cast<int>(i);
    }
    return -1;
  }

  // The mouse presses the "stay" page has reported.
  int clicksSeen() {
    int clicks = 0;
    for (const auto& entry : recordOf(run_.record)) {
      if (entry.value("method", "") == "GET" && entry.value("target", "").ends_with("/clicked"))
        ++clicks;
    }
    return clicks;
  }

  std::string kindsText() {
    std::string text;
    for (const auto& kind : requestKinds(run_.record)) text += kind + " ";
    return text;
  }

  void expectAnOrderlyEnd() {
    ASSERT_TRUE(run_.host->waitForEnd(30)) << readFile(hostLogFile());
    EXPECT_TRUE(WIFEXITED(run_.host->status()) && WEXITSTATUS(run_.host->status()) == 0)
        << run_.host->status();
    EXPECT_NE(readFile(hostLogFile()).find("] closed\n"), std::string::npos);
  }

  TemporaryHome home_;
  PageProgram run_;
  Watchdog watchdog_{150};
};

TEST_F(DesktopGoodbye, ABeaconSentOnPagehideReachesTheServerBeforeItIsStopped) {
  run_.start(home_.path(), "idle", "beacon");
  if (HasFatalFailure()) return;
  keys(run_.window, {"ctrl+q"});
  expectAnOrderlyEnd();
  const int ask = positionOf("ask"), beacon = positionOf("/beacon"), save = positionOf("save"),
            sigint = positionOf("sigint");
  EXPECT_TRUE(ask >= 0 && beacon > ask && save > ask && sigint > beacon && sigint > save)
      << kindsText();
  EXPECT_EQ(readFile(hostLogFile()).find("did not answer its goodbye"), std::string::npos);
  EXPECT_EQ(stillRunning(run_.everything), "");
}

TEST_F(DesktopGoodbye, APageThatAsksToStayIsAskedAboutAndStayKeepsEverything) {
  run_.start(home_.path(), "idle", "stay");
  if (HasFatalFailure()) return;
  // WebKit lets only a page the person has used ask: one click on its empty lower part.
  const Geometry where = geometryOf(run_.window);
  ASSERT_EQ(
      runTool({"xdotool", "mousemove", "--window", run_.window, "--sync",
               std::to_string(where.width / 2), std::to_string(where.height - 40), "click", "1"}),
      0);
  // Seen by the page before the quit: the window may be busy a moment once its page has shown
  // (the spelling dictionaries load then), and the click and the keys would come in together.
  ASSERT_TRUE(pumpUntil([&] { return clicksSeen() == 1; }, 10)) << "the page saw no click";

  keys(run_.window, {"ctrl+q"});
  std::string question = waitForSecondWindow(run_.window);
  ASSERT_FALSE(question.empty()) << "no question";
  shoot("page-asks-to-stay");
  // "Stay" is the default button.
  keys(question, {"Return"});
  EXPECT_TRUE(pumpUntil([&] { return visibleWindows().size() == 1; }, 10));
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(windowLogFile()).find("[window] keep working") != std::string::npos; },
      10));
  run_.expectThePageStayed();
  EXPECT_EQ(kindsText(), "");  // the server was asked nothing
  EXPECT_FALSE(run_.host->ended());

  // The window's close asks the same; "Leave" goes on through the handshake.
  keys(run_.window, {"ctrl+w"});
  question = waitForSecondWindow(run_.window);
  ASSERT_FALSE(question.empty()) << "no question";
  keys(question, {"Tab", "space"});
  expectAnOrderlyEnd();
  EXPECT_EQ(requestKinds(run_.record), (std::vector<std::string>{"ask", "save", "sigint"}));
  EXPECT_EQ(readFile(hostLogFile()).find("did not answer its goodbye"), std::string::npos);
  EXPECT_EQ(stillRunning(run_.everything), "");
}

TEST_F(DesktopGoodbye, KeepWorkingOnABusyServerLeavesThePageWorking) {
  run_.start(home_.path(), "busy", "beacon");
  if (HasFatalFailure()) return;
  keys(run_.window, {"ctrl+q"});
  const std::string question = waitForSecondWindow(run_.window);
  ASSERT_FALSE(question.empty()) << "no close question";
  keys(question, {"Escape"});
  EXPECT_TRUE(pumpUntil([&] { return visibleWindows().size() == 1; }, 10));
  run_.expectThePageStayed();
  EXPECT_EQ(kindsText(), "ask ");  // no pagehide: no beacon

  keys(run_.window, {"ctrl+q"});
  const std::string again = waitForSecondWindow(run_.window);
  ASSERT_FALSE(again.empty()) << "no close question";
  keys(again, {"Return"});
  expectAnOrderlyEnd();
  // The beacon leaves the page's engine and the save the host: either may arrive first, both
  // before the stop.
  const int beacon = positionOf("/beacon");
  EXPECT_TRUE(beacon >= 2 && beacon < positionOf("sigint")) << kindsText();
}

// The web process of a page stuck in a loop may outlive the program for a while; only the
// program and its server are checked here.
TEST_F(DesktopGoodbye, APageInAnEndlessLoopHoldsTheCloseUpOnlyForTheLimit) {
  run_.start(home_.path(), "idle", "hang");
  if (HasFatalFailure()) return;
  const int server = serverOf(run_.host->pid());
  // The third button starts the loop: the page reports its address no more.
  keys(run_.window, {"Tab", "Tab", "Return"});
  const size_t reported = pageAddresses(run_.record).size();
  pumpFor(1);  // shows that the reports stopped
  ASSERT_LE(pageAddresses(run_.record).size(), reported + 1);

  const auto asked = std::chrono::steady_clock::now();
  keys(run_.window, {"ctrl+q"});
  expectAnOrderlyEnd();
  std::printf("from Ctrl+Q to the end with a stuck page: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  EXPECT_EQ(requestKinds(run_.record), (std::vector<std::string>{"ask", "save", "sigint"}));
  EXPECT_EQ(countOf(readFile(hostLogFile()), "the page did not answer its goodbye"), 1)
      << readFile(hostLogFile());
  EXPECT_TRUE(pumpUntil([&] { return runsNoMore(server); }, 15));
}

}  // namespace
}  // namespace qb::test::desktop
