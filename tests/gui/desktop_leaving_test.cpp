// No page keeps the person in, on the real program with fixture pages: an alert shown again as
// soon as it is answered, and print() from the load, hold neither Ctrl+Q nor Ctrl+W; a run of
// quick alerts offers to refuse the rest; a page that asks to stay and reloads itself is asked
// about once; the question gives way to a second Ctrl+Q and to SIGTERM; the page's unload
// handlers reach the server before it is stopped; an alert left open is no hang. Each run ends
// with every process of it. The sanitizer build runs the cases that take the sheets' and the
// print dialog's own GTK code (ended from outside, destroyed under a posted answer); the others
// are the road's rules, which the headless tests run sanitized.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

class DesktopLeaving : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    gui::installRecordingHandler(home_.path());
  }

  int requestsFor(const std::string& endpoint) {
    int count = 0;
    for (const auto& entry : recordOf(run_.record)) {
      if (entry.value("target", "").ends_with("/" + endpoint)) ++count;
    }
    return count;
  }

  int positionOf(const std::string& kind) {
    const auto kinds = requestKinds(run_.record);
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i].ends_with(kind)) return static_cast<int>(i);
    }
    return -1;
  }

  std::string kindsText() {
    std::string text;
    for (const auto& kind : requestKinds(run_.record)) text += kind + " ";
    return text;
  }

  // One click on the page's empty lower part: WebKit lets only a page the person used ask to stay.
  void clickThePage() {
    const Geometry where = geometryOf(run_.window);
    ASSERT_EQ(
        runTool({"xdotool", "mousemove", "--window", run_.window, "--sync",
                 std::to_string(where.width / 2), std::to_string(where.height - 40), "click", "1"}),
        0);
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("clicked") >= 1; }, 10))
        << "the page saw no click";
  }

  // The program ended through the close handshake, and nothing of it is left.
  void expectAnEndThroughTheHandshake(double seconds = 30) {
    ASSERT_TRUE(run_.host->waitForEnd(seconds)) << readFile(hostLogFile());
    EXPECT_TRUE(WIFEXITED(run_.host->status()) && WEXITSTATUS(run_.host->status()) == 0)
        << run_.host->status();
    const auto kinds = requestKinds(run_.record);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "ask"), kinds.end()) << kindsText();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "sigint"), kinds.end()) << kindsText();
    EXPECT_EQ(stillRunning(run_.everything), "");
  }

  TemporaryHome home_;
  PageProgram run_;
  Watchdog watchdog_{150};
};

// Ctrl+Q from inside the alert, Ctrl+W from the main window under it, and its close button.
TEST_F(DesktopLeaving, AnAlertLoopFromTheLoadHoldsNeitherQuitNorClose) {
  for (const char* key : {"ctrl+q", "ctrl+w", "close button"}) {
    SCOPED_TRACE(key);
    TemporaryHome home;
    gui::installRecordingHandler(home.path());
    run_ = PageProgram();
    run_.start(home.path(), "idle", "alerts");
    if (HasFatalFailure()) return;
    const std::string alert = waitForSecondWindow(run_.window);
    ASSERT_FALSE(alert.empty()) << "no alert";
    if (key == std::string("close button")) {
      pressCloseButton(run_.window);
    } else {
      keys(key == std::string("ctrl+q") ? alert : run_.window, {key});
    }
    expectAnEndThroughTheHandshake();
  }
}

TEST_F(DesktopLeaving, PrintFromTheLoadIsTheHostsDialogAndEndsWithTheQuit) {
  run_.start(home_.path(), "idle", "print");
  if (HasFatalFailure()) return;
  const std::string dialog = waitForSecondWindow(run_.window);
  ASSERT_FALSE(dialog.empty()) << "no print dialog";
  shoot("print-dialog");
  keys(run_.window, {"ctrl+q"});
  expectAnEndThroughTheHandshake();
}

// The box is found from the keyboard: it is the one control before the alert's OK button, which
// has the focus; on an alert without it, Shift+Tab would stay on OK.
TEST_F(DesktopLeaving, TheThirdQuickAlertOffersToRefuseTheRest) {
  run_.start(home_.path(), "idle", "alerts");
  if (HasFatalFailure()) return;
  std::string previous;
  const auto nextAlert = [&](int shown) {
    std::string alert;
    EXPECT_TRUE(pumpUntil(
        [&] {
          const auto windows = visibleWindows();
          alert.clear();
          for (const auto& id : windows) {
            if (id != run_.window && id != previous) alert = id;
          }
          return requestsFor("alerted") >= shown && !alert.empty();
        },
        10))
        << "no alert " << shown;
    previous = alert;
    return alert;
  };
  for (int shown = 1; shown <= 2; ++shown) {
    const std::string alert = nextAlert(shown);
    ASSERT_FALSE(alert.empty());
    keys(alert, {"Return"});
  }
  const std::string third = nextAlert(3);
  ASSERT_FALSE(third.empty());
  keys(third, {"shift+Tab", "space", "Tab", "Return"});
  // The page asks again at once, and is refused without an alert.
  ASSERT_TRUE(pumpUntil([&] { return requestsFor("alerted") >= 6; }, 10));
  EXPECT_EQ(visibleWindows().size(), 1u);
  EXPECT_EQ(countOf(readFile(hostLogFile()), "page dialogs refused until the page loads again"), 1);
  keys(run_.window, {"ctrl+q"});
  expectAnEndThroughTheHandshake();
}

TEST_F(DesktopLeaving, APageThatAsksAndReloadsItselfIsAskedOnce) {
  if (kSanitizedBuild) GTEST_SKIP() << "its rules run sanitized in the headless tests";
  run_.start(home_.path(), "idle", "stay,reload");
  if (HasFatalFailure()) return;
  clickThePage();
  keys(run_.window, {"ctrl+q"});
  const std::string question = waitForSecondWindow(run_.window);
  ASSERT_FALSE(question.empty()) << "no question";
  keys(question, {"Tab", "space"});  // "Leave"
  expectAnEndThroughTheHandshake();
  EXPECT_EQ(countOf(readFile(hostLogFile()), "the page's question was not answered"), 0);
}

// A second Ctrl+Q is "Leave"; a quit signal's question waits 10 s, then is "Leave" too.
TEST_F(DesktopLeaving, TheQuestionGivesWayToASecondQuitAndToAQuitSignal) {
  if (kSanitizedBuild) GTEST_SKIP() << "its rules run sanitized in the headless tests";
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "a second Ctrl+Q");
    TemporaryHome home;
    gui::installRecordingHandler(home.path());
    run_ = PageProgram();
    run_.start(home.path(), "idle", "stay");
    if (HasFatalFailure()) return;
    clickThePage();
    const auto asked = std::chrono::steady_clock::now();
    if (signal) {
      kill(run_.host->pid(), SIGTERM);
    } else {
      keys(run_.window, {"ctrl+q"});
    }
    ASSERT_FALSE(waitForSecondWindow(run_.window).empty()) << "no question";
    if (!signal) keys(run_.window, {"ctrl+q"});
    // The limit, then the handshake's own limits (1 + 3 + 1 + 10 s at most).
    expectAnEndThroughTheHandshake(10 + 15 + 5);
    std::printf("from the request to the end: %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    EXPECT_EQ(countOf(readFile(hostLogFile()), "the page's question was not answered"),
              signal ? 1 : 0);
  }
}

TEST_F(DesktopLeaving, TheUnloadsBeaconAndKeepaliveFetchReachTheServerBeforeItsStop) {
  if (kSanitizedBuild) GTEST_SKIP() << "its rules run sanitized in the headless tests";
  run_.start(home_.path(), "idle", "unload");
  if (HasFatalFailure()) return;
  keys(run_.window, {"ctrl+q"});
  expectAnEndThroughTheHandshake();
  const int sigint = positionOf("sigint");
  const int beacon = positionOf("/unload-beacon"), fetched = positionOf("/unload-fetch");
  EXPECT_TRUE(beacon >= 0 && beacon < sigint) << kindsText();
  EXPECT_TRUE(fetched >= 0 && fetched < sigint) << kindsText();
}

TEST_F(DesktopLeaving, AnAlertLeftOpenIsNoHang) {
  if (kSanitizedBuild) GTEST_SKIP() << "its rules run sanitized in the headless tests";
  run_.start(home_.path(), "idle", "alerts");
  if (HasFatalFailure()) return;
  ASSERT_FALSE(waitForSecondWindow(run_.window).empty()) << "no alert";
  // Longer than the page's 2 s question and 3 s limit: shows that no bar comes.
  pumpFor(7);
  // The bar comes with this line, or not at all.
  EXPECT_EQ(readFile(hostLogFile()).find("the page stopped responding"), std::string::npos);
  keys(run_.window, {"ctrl+q"});
  expectAnEndThroughTheHandshake();
}

}  // namespace
}  // namespace qb::test::desktop
