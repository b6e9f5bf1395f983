// The close handshake, end to end: the host launches the fixture control server as its boot.py,
// then the window's close button or a quit runs the exchange on the headless backend, with the
// close question answered by the test.
#include <string>
#include <vector>

#include "tests/control/control_harness.h"

namespace qb::test {
namespace {

using nlohmann::json;
using platform::AlertResult;
using platform::kAlertFirstButtonReturn;
using platform::kAlertSecondButtonReturn;
using Notes = std::vector<std::string>;

bool isAsk(const json& request) {
  return request["body"] == R"({"ask":true})";
}
bool isSave(const json& request) {
  return request["body"] == "{}";
}

// The close requests the server received, as "ask" / "save".
std::vector<std::string> closeRequests(const ControlRun& run) {
  std::vector<std::string> kinds;
  for (const auto& request : run.requests()) {
    if (isAsk(request)) kinds.push_back("ask");
    if (isSave(request)) kinds.push_back("save");
  }
  return kinds;
}

void expectEnded(ControlRun& run) {
  EXPECT_TRUE(run.platform.terminated());
  EXPECT_TRUE(run.controller->closeOK());
  EXPECT_FALSE(run.controller->asking());
  EXPECT_TRUE(run.controller->quitting());
  EXPECT_TRUE(run.serverGotSigint()) << "the server was not stopped in order";
  EXPECT_NE(run.hostLogText().find(" [mac app] closed\n"), std::string::npos);
}

TEST(CloseHandshake, WindowCloseWithIdleServerAsksSavesStopsAndEnds) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));

  run.window().simulateCloseButton();
  EXPECT_FALSE(run.window().closed()) << "the window stays until the save step";
  EXPECT_TRUE(run.controller->asking());
  ASSERT_TRUE(run.runUntilTerminated());

  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
  EXPECT_EQ(run.notes(), (Notes{"closing: saved"}));
  EXPECT_TRUE(run.window().closed());
  EXPECT_TRUE(run.window().sheetHistory().empty());
  EXPECT_EQ(run.platform.terminateRequests(), 1);
  expectEnded(run);
}

TEST(CloseHandshake, UnderAutomationTheSessionsCloseDiscardsThePageAndAsksNobody) {
  ControlRun run([](HostSettings& settings) { settings.underAutomation = true; });
  // Busy: the question a person would get is answered "Stop and close" unasked.
  ASSERT_TRUE(run.launch("busy"));
  platform::headless::HeadlessWebView& web = *run.window().webView();
  run.controller->webViewDidClose();
  EXPECT_TRUE(web.pageClosed());
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
  // The session closed the page: no goodbye of it is asked for.
  EXPECT_EQ(web.tryCloseCount(), 0);
  EXPECT_EQ(web.unloadCount(), 0);
  EXPECT_TRUE(run.window().sheetHistory().empty());
  EXPECT_TRUE(run.window().closed());
  expectEnded(run);
}

TEST(CloseHandshake, APagesOwnCloseDoesNothingOnAPersonsStart) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  run.controller->webViewDidClose();
  // Shows that no road starts.
  run.platform.runFor(0.3);
  EXPECT_FALSE(run.window().webView()->pageClosed());
  EXPECT_TRUE(closeRequests(run).empty());
  EXPECT_FALSE(run.window().closed());
}

TEST(CloseHandshake, QuitWithIdleServerAnswersLaterThenYes) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));

  run.platform.terminate();
  EXPECT_TRUE(run.platform.terminateReplyPending());
  EXPECT_TRUE(run.controller->asking());
  ASSERT_TRUE(run.runUntilTerminated());

  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
  EXPECT_EQ(run.notes(), (Notes{"closing: saved"}));
  EXPECT_FALSE(run.window().closed()) << "a quit ends the application without closing first";
  expectEnded(run);
}

TEST(CloseHandshake, BusyQuitShowsTheQuestionAndStopAndCloseEnds) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy-question"));
  run.window().miniaturize();
  const int frontBefore = run.window().frontCount();
  const int activationsBefore = run.platform.activations();

  run.platform.terminate();
  ASSERT_TRUE(run.runUntilSheet());
  EXPECT_FALSE(run.window().isMiniaturized());
  EXPECT_EQ(run.window().frontCount(), frontBefore + 1);
  EXPECT_EQ(run.platform.activations(), activationsBefore + 1);
  const auto sheets = run.window().pendingSheets();
  ASSERT_EQ(sheets.size(), 1u);
  const auto& alert = sheets[0].alert;
  EXPECT_EQ(alert.messageText, "Stop the export now?");
  EXPECT_EQ(alert.informativeText, "quillbay is still working on Garden plan.");
  ASSERT_EQ(alert.buttons.size(), 2u);
  EXPECT_EQ(alert.buttons[0].title, "Stop and close");
  EXPECT_EQ(alert.buttons[1].title, "Keep working");
  EXPECT_EQ(alert.buttons[1].keyEquivalent, "\x1b");
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask"}));
  EXPECT_TRUE(run.platform.terminateReplyPending());

  ASSERT_TRUE(run.window().pressKeyOnSheet("\r"));  // the default button
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
  EXPECT_EQ(run.notes(), (Notes{"close asked while busy", "stop and close", "closing: saved"}));
  expectEnded(run);
}

TEST(CloseHandshake, KeepWorkingOnAQuitCancelsItAndTheNextQuitAsksAgain) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy"));

  run.platform.terminate();
  ASSERT_TRUE(run.runUntilSheet());
  EXPECT_EQ(run.window().pendingSheets()[0].alert.messageText,
            "Stop and close? Your work is kept.");
  EXPECT_EQ(run.window().pendingSheets()[0].alert.informativeText, "quillbay is still working.");
  ASSERT_TRUE(run.window().pressKeyOnSheet("\x1b"));  // Escape
  ASSERT_TRUE(run.runUntil([&] { return !run.controller->asking(); }));
  EXPECT_FALSE(run.platform.terminateReplyPending()) << "the quit was not answered no";
  EXPECT_FALSE(run.platform.terminated());
  EXPECT_FALSE(run.controller->closeOK());
  EXPECT_TRUE(run.controller->serverUp());
  EXPECT_EQ(run.notes(), (Notes{"close asked while busy", "keep working"}));

  run.platform.terminate();
  ASSERT_TRUE(run.runUntilSheet());
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "ask"}));
  ASSERT_TRUE(run.window().answerSheet(AlertResult{kAlertFirstButtonReturn, ""}));
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(run.notes(), (Notes{"close asked while busy", "keep working", "close asked while busy",
                                "stop and close", "closing: saved"}));
  expectEnded(run);
}

TEST(CloseHandshake, KeepWorkingOnAWindowCloseKeepsTheWindowAndStopAndCloseThenEnds) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy"));

  run.window().simulateCloseButton();
  ASSERT_TRUE(run.runUntilSheet());
  ASSERT_TRUE(run.window().answerSheet(AlertResult{kAlertSecondButtonReturn, ""}));
  ASSERT_TRUE(run.runUntil([&] { return !run.controller->asking(); }));
  EXPECT_FALSE(run.window().closed());
  EXPECT_EQ(run.platform.terminateRequests(), 0) << "a window close sends no terminate reply";

  run.window().simulateCloseButton();
  ASSERT_TRUE(run.runUntilSheet());
  ASSERT_TRUE(run.window().answerSheet(AlertResult{kAlertFirstButtonReturn, ""}));
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_TRUE(run.window().closed());
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "ask", "save"}));
  EXPECT_EQ(run.notes(), (Notes{"close asked while busy", "keep working", "close asked while busy",
                                "stop and close", "closing: saved"}));
  expectEnded(run);
}

TEST(CloseHandshake, CloseAndQuitWhileAskingAreTurnedAway) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy"));

  // Two quick clicks: one ask request.
  run.window().simulateCloseButton();
  run.window().simulateCloseButton();
  ASSERT_TRUE(run.runUntilSheet());
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask"}));

  // A quit while the window's question shows is cancelled; the question stays.
  run.platform.terminate();
  EXPECT_FALSE(run.platform.terminateReplyPending());
  EXPECT_FALSE(run.platform.terminated());
  run.window().simulateCloseButton();
  // Shows that the close button does nothing more while the question shows: no close, no second
  // request within the time.
  run.platform.runFor(0.2);
  EXPECT_EQ(run.window().pendingSheets().size(), 1u);
  EXPECT_FALSE(run.window().closed());
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask"}));

  ASSERT_TRUE(run.window().answerSheet(AlertResult{kAlertFirstButtonReturn, ""}));
  ASSERT_TRUE(run.runUntilTerminated());
  expectEnded(run);
}

TEST(CloseHandshake, WindowCloseWhileAQuitsQuestionShowsDoesNothing) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy"));
  run.platform.terminate();
  ASSERT_TRUE(run.runUntilSheet());
  run.window().simulateCloseButton();
  // Shows that the close button does nothing more while the question shows: no close, no second
  // request within the time.
  run.platform.runFor(0.2);
  EXPECT_FALSE(run.window().closed());
  EXPECT_EQ(run.window().pendingSheets().size(), 1u);
  EXPECT_TRUE(run.platform.terminateReplyPending());
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask"}));
}

struct BusyCase {
  const char* name;
  const char* askBody;
  bool busy;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BusyCase& c, std::ostream* out) {
  *out << c.name;
}

class BusyReplies : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyReplies, OnlyABusyReplyAsksThePerson) {
  ControlRun run;
  const json config = {{"ask", {{"body", GetParam().askBody}}}};
  ASSERT_TRUE(run.launch("idle", config.dump()));
  run.window().simulateCloseButton();
  if (GetParam().busy) {
    ASSERT_TRUE(run.runUntilSheet());
    ASSERT_TRUE(run.window().answerSheet(AlertResult{kAlertFirstButtonReturn, ""}));
  }
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(run.window().sheetHistory().size(), GetParam().busy ? 1u : 0u);
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
}

INSTANTIATE_TEST_SUITE_P(Replies, BusyReplies,
                         ::testing::Values(BusyCase{"One", R"({"busy": 1})", true},
                                           BusyCase{"Zero", R"({"busy": 0})", false},
                                           BusyCase{"False", R"({"busy": false})", false},
                                           BusyCase{"StringYes", R"({"busy": " Yes"})", true},
                                           BusyCase{"StringZero", R"({"busy": "0"})", false},
                                           BusyCase{"Null", R"({"busy": null})", false},
                                           BusyCase{"Object", R"({"busy": {"now": true}})", false},
                                           BusyCase{"Missing", R"({"question": "Stop?"})", false},
                                           BusyCase{"Array", R"([{"busy": true}])", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CloseHandshake, EmptyQuestionAndProjectAndNumbersGiveTheDefaultTexts) {
  for (const char* askBody : {R"({"busy": true, "question": "", "project": ""})",
                              R"({"busy": true, "question": 5, "project": 7})"}) {
    SCOPED_TRACE(askBody);
    ControlRun run;
    ASSERT_TRUE(run.launch("idle", json{{"ask", {{"body", askBody}}}}.dump()));
    run.window().simulateCloseButton();
    ASSERT_TRUE(run.runUntilSheet());
    const auto alert = run.window().pendingSheets()[0].alert;
    EXPECT_EQ(alert.messageText, "Stop and close? Your work is kept.");
    EXPECT_EQ(alert.informativeText, "quillbay is still working.");
  }
}

TEST(CloseHandshake, NoAnswersStillEndAtTheLimits) {
  struct Case {
    const char* mode;
    const char* config;
    Notes notes;
    bool waits;  // nothing usable comes back, so each step lasts its whole limit
  };
  const char* const kAnyway = "closing: no answer, closing anyway";
  const Notes timedOut = {"asking whether busy: no reply within 0.5 s",
                          "closing: no reply within 1 s", kAnyway};
  const Case cases[] = {
      // Nothing ever answers, or bytes come too slowly to finish.
      {"silent", "", timedOut, true},
      {"trickle", "", timedOut, true},
      // An error status with a JSON object is a reply; one with plain text or nothing is not,
      // and the note before the usual one says why.
      {"error-object", "", {"closing: saved"}, false},
      {"idle",
       R"({"save": {"status": 500, "body": "Internal error"}})",
       {"closing: the server answered HTTP 500", kAnyway},
       false},
      {"idle",
       R"({"ask": {"status": 403, "body": "'_xsrf' argument missing"},
           "save": {"status": 403, "body": "'_xsrf' argument missing"}})",
       {"asking whether busy: the server answered HTTP 403",
        "closing: the server answered HTTP 403", kAnyway},
       false},
      {"idle",
       R"({"save": {"body": ""}})",
       {"closing: the reply was not a JSON object", kAnyway},
       false},
      {"idle",
       R"({"save": {"behaviour": "big", "size": 2000000}})",
       {"closing: the reply was over 1 MiB", kAnyway},
       false},
  };
  // The fixture stamps arrivals with CLOCK_MONOTONIC, steady_clock's clock here.
  const auto now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.config);
    ControlRun run;
    ASSERT_TRUE(run.launch(c.mode, c.config));
    const double click = now();
    run.window().simulateCloseButton();
    ASSERT_TRUE(run.runUntilTerminated(15));
    const double end = now();
    EXPECT_EQ(run.notes(), c.notes);
    const auto requests = run.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(isAsk(requests[0]));
    EXPECT_TRUE(isSave(requests[1]));
    if (c.waits) {
      // Bounds that a late stamp can't break: the save can't be sent before the ask (0.5 s)
      // ended, nor the close come before the save (1 s) ended after it. A gap between two
      // stamps would shrink whenever the fixture stamps its first arrival late.
      const double save = requests[1]["t"];
      EXPECT_GE(save - click, 0.5) << "the ask (0.5 s) ended before its limit";
      EXPECT_GE(end - click, 1.5) << "the ask and the save (1.5 s) ended before their limits";
    }
    expectEnded(run);
  }
}

TEST(CloseHandshake, BeforeTheAddressIsKnownCloseAndQuitGoStraightThrough) {
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "window close");
    ControlRun run;
    // The loop has not run since the launch, so the server's address is not known yet.
    run.startLaunch("idle");
    ASSERT_NE(run.platform.window(), nullptr);
    ASSERT_FALSE(run.controller->serverUp());
    if (quit) {
      run.platform.terminate();
    } else {
      run.window().simulateCloseButton();
      EXPECT_TRUE(run.window().closed());
    }
    EXPECT_TRUE(run.platform.terminated());
    EXPECT_FALSE(run.controller->asking());
    EXPECT_FALSE(run.controller->closeOK());
    EXPECT_TRUE(run.controller->quitting());
    EXPECT_TRUE(run.notes().empty());
    EXPECT_NE(run.hostLogText().find(" [mac app] closed\n"), std::string::npos);
    EXPECT_TRUE(closeRequests(run).empty());
  }
}

TEST(CloseHandshake, RepliesAfterTheControllerIsGoneDoNothing) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy", R"({"ask": {"body": "{\"busy\": true}", "delay": 0.3}})"));
  run.window().simulateCloseButton();
  ASSERT_TRUE(run.controller->asking());
  // The page's goodbye comes first; the ask request follows it.
  ASSERT_TRUE(run.runUntil([&] { return closeRequests(run).size() == 1; }));
  const std::string logPath = run.controller->logPath();
  const int serverPid = run.controller->task()->processIdentifier();
  run.controller.reset();
  // Shows that the busy answer, sent 0.3 s after the question, reaches nobody: no note, no
  // question, no end within the time.
  run.platform.runFor(1.0);
  kill(serverPid, SIGKILL);
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask"}));
  EXPECT_EQ(readFile(logPath).find("[window]"), std::string::npos);
  EXPECT_FALSE(run.platform.terminated());
}

// ---- the page's goodbye -------------------------------------------------------------------------

using platform::headless::HeadlessWebView;

HeadlessWebView& page(ControlRun& run) {
  return *run.window().webView();
}

int goodbyeLines() {
  int lines = 0;
  for (const auto& message : hostLogMessages()) {
    if (message == "the page did not answer its goodbye") ++lines;
  }
  return lines;
}

TEST(PageGoodbye, ThePageIsAskedBeforeTheServerAndUnloadedBeforeTheSave) {
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "window close");
    ControlRun run;
    ASSERT_TRUE(run.launch("idle"));
    if (quit) {
      run.platform.terminate();
    } else {
      run.window().simulateCloseButton();
    }
    EXPECT_EQ(page(run).tryCloseCount(), 1);
    EXPECT_TRUE(closeRequests(run).empty()) << "the server was asked before the page";
    ASSERT_TRUE(run.runUntilTerminated());
    EXPECT_EQ(page(run).tryCloseCount(), 1);
    EXPECT_EQ(page(run).unloadCount(), 1);
    EXPECT_EQ(page(run).loadedHTML(), "") << "the page was not left";
    EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
    EXPECT_EQ(goodbyeLines(), 0);
    expectEnded(run);
  }
}

// A page whose unload never ends holds the save up only for the limit.
TEST(PageGoodbye, TheSaveWaitsForTheUnloadButOnlyForTheLimit) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  page(run).setPageGoodbye({.asksToStay = false, .answersTryClose = true, .answersUnload = false});
  run.platform.terminate();
  ASSERT_TRUE(run.runUntil([&] { return page(run).unloadCount() == 1; }));
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask"}));
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
  EXPECT_EQ(goodbyeLines(), 1);
  expectEnded(run);
}

// A page stuck in a script answers neither step: the close goes on after each limit, said once.
TEST(PageGoodbye, APageThatNeverAnswersIsLeftAfterEachLimitAndSaidOnce) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  page(run).setPageGoodbye({.asksToStay = false, .answersTryClose = false, .answersUnload = false});
  run.platform.terminate();
  // While the page is waited for, a second quit or close is turned away, no second goodbye.
  run.platform.terminate();
  run.window().simulateCloseButton();
  EXPECT_EQ(page(run).tryCloseCount(), 1);
  EXPECT_FALSE(run.window().closed());
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(page(run).tryCloseCount(), 1);
  EXPECT_EQ(page(run).unloadCount(), 1);
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
  EXPECT_EQ(goodbyeLines(), 1);
  expectEnded(run);
}

TEST(PageGoodbye, APageThatAsksToStayIsAskedAboutAndStayEndsTheCloseUntouched) {
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "window close");
    ControlRun run;
    ASSERT_TRUE(run.launch("idle"));
    page(run).setPageGoodbye({.asksToStay = true});
    run.window().miniaturize();
    if (quit) {
      run.platform.terminate();
    } else {
      run.window().simulateCloseButton();
    }
    ASSERT_TRUE(run.runUntilSheet());
    EXPECT_FALSE(run.window().isMiniaturized());
    const auto alert = run.window().pendingSheets()[0].alert;
    EXPECT_EQ(alert.messageText,
              "quillbay's page asks you to stay: it may have changes that are not saved.");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].title, "Stay");
    EXPECT_EQ(alert.buttons[0].keyEquivalent, "\x1b");
    EXPECT_EQ(alert.buttons[1].title, "Leave");
    ASSERT_TRUE(run.window().pressKeyOnSheet(quit ? "\r" : "\x1b"));
    ASSERT_TRUE(run.runUntil([&] { return !run.controller->asking(); }));
    EXPECT_EQ(run.notes(), (Notes{"keep working"}));
    EXPECT_FALSE(run.platform.terminateReplyPending());
    EXPECT_FALSE(run.platform.terminated());
    EXPECT_FALSE(run.window().closed());
    EXPECT_EQ(page(run).unloadCount(), 0);
    EXPECT_TRUE(closeRequests(run).empty());
    EXPECT_TRUE(run.controller->serverUp());

    // "Leave" goes on through the handshake, and the page's leaving asks nothing more.
    run.platform.terminate();
    ASSERT_TRUE(run.runUntilSheet());
    ASSERT_TRUE(run.window().answerSheet(AlertResult{kAlertSecondButtonReturn, ""}));
    ASSERT_TRUE(run.runUntilTerminated());
    EXPECT_EQ(run.window().sheetHistory().size(), 2u);
    EXPECT_EQ(page(run).unloadCount(), 1);
    EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
    EXPECT_EQ(goodbyeLines(), 0);
    expectEnded(run);
  }
}

// The page's limit runs only while it is the page that is awaited, not the person.
TEST(PageGoodbye, TheTimeThePersonTakesIsNotThePages) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  page(run).setPageGoodbye({.asksToStay = true});
  run.platform.terminate();
  ASSERT_TRUE(run.runUntilSheet());
  // Shows that nothing goes on while the question waits, past twice the page's limit.
  run.platform.runFor(2 * run.controller->settings().goodbyeTimeout);
  EXPECT_TRUE(closeRequests(run).empty());
  EXPECT_EQ(goodbyeLines(), 0);
  ASSERT_TRUE(run.window().answerSheet(AlertResult{kAlertSecondButtonReturn, ""}));
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(goodbyeLines(), 0);
  expectEnded(run);
}

TEST(PageGoodbye, KeepWorkingOnABusyServerLeavesThePageAsItWas) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy"));
  run.platform.terminate();
  ASSERT_TRUE(run.runUntilSheet());
  ASSERT_TRUE(run.window().pressKeyOnSheet("\x1b"));
  ASSERT_TRUE(run.runUntil([&] { return !run.controller->asking(); }));
  EXPECT_EQ(page(run).tryCloseCount(), 1);
  EXPECT_EQ(page(run).unloadCount(), 0);
  EXPECT_EQ(page(run).loadedURL(), run.controller->url());
}

int questionLines() {
  int lines = 0;
  for (const auto& message : hostLogMessages()) {
    if (message == "the page's question was not answered") ++lines;
  }
  return lines;
}

// Nobody may be there for a quit signal's road: its question waits for the limit, then "Leave";
// a second signal answers it at once. A second quit of the person's is their "Leave" too.
TEST(PageGoodbye, TheQuestionOfAQuitSignalsRoadHasALimitAndASecondRequestLeaves) {
  enum class Then { Wait, SecondSignal, SecondQuit, CloseButton };
  for (Then then : {Then::Wait, Then::SecondSignal, Then::SecondQuit, Then::CloseButton}) {
    SCOPED_TRACE(static_cast<int>(then));
    ControlRun run;
    ASSERT_TRUE(run.launch("idle"));
    page(run).setPageGoodbye({.asksToStay = true});
    if (then == Then::SecondQuit || then == Then::CloseButton) {
      run.platform.terminate();
    } else {
      run.platform.terminate(platform::QuitCause::Signal);
    }
    ASSERT_TRUE(run.runUntilSheet());
    if (then == Then::SecondSignal) run.platform.terminate(platform::QuitCause::Signal);
    if (then == Then::SecondQuit) run.platform.terminate();
    if (then == Then::CloseButton) run.window().simulateCloseButton();
    ASSERT_TRUE(run.runUntilTerminated());
    EXPECT_EQ(run.window().sheetHistory().size(), 1u);
    EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
    EXPECT_EQ(questionLines(), then == Then::SecondQuit || then == Then::CloseButton ? 0 : 1);
    expectEnded(run);
  }
}

// A person's road has no limit; a quit signal on it gives its question one.
TEST(PageGoodbye, AQuitSignalDuringAPersonsCloseMakesItAQuitWithTheLimit) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  page(run).setPageGoodbye({.asksToStay = true});
  run.window().simulateCloseButton();
  ASSERT_TRUE(run.runUntilSheet());
  // Past the limit: shows that the person's own question waits.
  run.platform.runFor(2 * run.controller->settings().quitSignalAnswerLimit);
  EXPECT_EQ(run.window().pendingSheets().size(), 1u);
  run.platform.terminate(platform::QuitCause::Signal);
  EXPECT_TRUE(run.platform.terminateReplyPending());
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(questionLines(), 1);
  EXPECT_FALSE(run.window().closed()) << "the road ended as a quit";
  expectEnded(run);
}

// The busy question of a quit signal's road takes "Stop and close" at its limit.
TEST(CloseHandshake, TheBusyQuestionOfAQuitSignalsRoadStopsAndClosesAtItsLimit) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy"));
  run.platform.terminate(platform::QuitCause::Signal);
  ASSERT_TRUE(run.runUntilSheet());
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(run.notes(), (Notes{"close asked while busy", "stop and close", "closing: saved"}));
  expectEnded(run);
}

// Page dialogs never hold a close: those up at the request end as refusals, and the page may
// show none while the road runs.
TEST(PageGoodbye, PageDialogsEndAsRefusalsAtTheRequestAndNoneOpensDuringTheRoad) {
  ControlRun run;
  ASSERT_TRUE(run.launch("busy"));
  int alerts = 0;
  std::optional<bool> confirmed;
  std::optional<std::optional<std::string>> prompted;
  std::optional<platform::OpenPanelResult> chosen;
  run.controller->runJavaScriptAlertPanel("Hello", [&] { ++alerts; });
  run.controller->runJavaScriptConfirmPanel("Sure?", [&](bool yes) { confirmed = yes; });
  run.controller->runJavaScriptTextInputPanel("Name?", "Ann", [&](auto text) { prompted = text; });
  run.controller->runOpenPanel({}, [&](platform::OpenPanelResult files) { chosen = files; });
  ASSERT_EQ(run.window().pendingSheets().size(), 4u);
  run.platform.terminate();
  ASSERT_TRUE(run.runUntil([&] { return alerts == 1 && confirmed && prompted && chosen; }));
  EXPECT_FALSE(*confirmed);
  EXPECT_EQ(*prompted, std::nullopt);
  EXPECT_EQ(*chosen, std::nullopt);

  // The busy question is up: a new alert is refused without a sheet.
  ASSERT_TRUE(run.runUntilSheet());
  run.controller->runJavaScriptAlertPanel("Again", [&] { ++alerts; });
  ASSERT_TRUE(run.runUntil([&] { return alerts == 2; }));
  EXPECT_EQ(run.window().pendingSheets().size(), 1u);
  EXPECT_EQ(run.window().pendingSheets()[0].alert.buttons[0].title, "Stop and close");
  ASSERT_TRUE(run.window().pressKeyOnSheet("\r"));
  ASSERT_TRUE(run.runUntilTerminated());
  expectEnded(run);
}

// The same question answers the page's own navigations; outside a close it ends nothing.
TEST(PageGoodbye, ThePagesOwnLeavingGetsTheSameQuestion) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  std::vector<bool> answers;
  for (int response : {kAlertFirstButtonReturn, kAlertSecondButtonReturn}) {
    run.controller->runBeforeUnloadConfirmPanel([&](bool leave) { answers.push_back(leave); });
    ASSERT_TRUE(run.runUntilSheet());
    EXPECT_EQ(run.window().pendingSheets()[0].alert.buttons[0].title, "Stay");
    const size_t before = answers.size();
    ASSERT_TRUE(run.window().answerSheet(AlertResult{response, ""}));
    ASSERT_TRUE(run.runUntil([&] { return answers.size() == before + 1; }));
  }
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_TRUE(run.notes().empty());
  EXPECT_FALSE(run.controller->asking());
  EXPECT_TRUE(closeRequests(run).empty());
}

// A quit while files download asks first, before the page's goodbye: "Keep Downloading" (also
// Escape) keeps all of it; "Quit Anyway" cancels them, removes what they wrote and logs each.
TEST(DownloadsQuestion, AQuitWhileFilesDownloadAsksFirst) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  using Download = HeadlessWebView::SimulatedDownload;
  const std::string base = *run.controller->url();
  page(run).simulateDownload(Download{"one.bin", base + "one.bin", "11112222", true, true, true});
  page(run).simulateDownload(Download{"two.bin", base + "two.bin", "33334444", true, true, true});
  ASSERT_EQ(page(run).runningDownloads(), 2u);
  const std::string downloads = run.home_.path() + "/Downloads";

  run.platform.terminate();
  ASSERT_TRUE(run.runUntilSheet());
  auto alert = run.window().pendingSheets().at(0).alert;
  EXPECT_EQ(alert.messageText, "quillbay is still downloading 2 files.");
  ASSERT_EQ(alert.buttons.size(), 2u);
  EXPECT_EQ(alert.buttons[0].title, "Keep Downloading");
  EXPECT_EQ(alert.buttons[0].keyEquivalent, "\x1b");
  EXPECT_EQ(alert.buttons[1].title, "Quit Anyway");
  EXPECT_EQ(page(run).tryCloseCount(), 0) << "the question comes before the page's goodbye";
  EXPECT_TRUE(closeRequests(run).empty());
  ASSERT_TRUE(run.window().pressKeyOnSheet("\x1b"));
  ASSERT_TRUE(run.runUntil([&] { return !run.platform.terminateReplyPending(); }));
  EXPECT_FALSE(run.platform.terminated());
  EXPECT_EQ(page(run).runningDownloads(), 2u);
  EXPECT_EQ(readFile(downloads + "/one.bin.wkdownload"), "1111");

  run.platform.terminate();
  ASSERT_TRUE(run.runUntilSheet());
  ASSERT_TRUE(run.window().answerSheet(AlertResult{kAlertSecondButtonReturn, ""}));
  ASSERT_TRUE(run.runUntilTerminated());
  EXPECT_EQ(page(run).runningDownloads(), 0u);
  EXPECT_FALSE(std::filesystem::exists(downloads + "/one.bin.wkdownload"));
  EXPECT_FALSE(std::filesystem::exists(downloads + "/two.bin.wkdownload"));
  EXPECT_FALSE(std::filesystem::exists(downloads + "/one.bin"));
  std::vector<std::string> cancelled;
  for (const auto& message : hostLogMessages()) {
    if (message.rfind("download", 0) == 0) cancelled.push_back(message);
  }
  EXPECT_EQ(cancelled, (std::vector<std::string>{"download cancelled by the quit: one.bin",
                                                 "download cancelled by the quit: two.bin"}));
  EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
  expectEnded(run);
}

// A second quit signal while it is up means "Quit Anyway"; so does its limit on a signal's road.
TEST(DownloadsQuestion, AQuitSignalsRoadQuitsAnywayAtTheLimitOrTheSecondSignal) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "second signal" : "limit");
    ControlRun run;
    ASSERT_TRUE(run.launch("idle"));
    page(run).simulateDownload(HeadlessWebView::SimulatedDownload{
        "one.bin", *run.controller->url() + "one.bin", "11112222", true, true, true});
    run.platform.terminate(platform::QuitCause::Signal);
    ASSERT_TRUE(run.runUntilSheet());
    if (second) run.platform.terminate(platform::QuitCause::Signal);
    ASSERT_TRUE(run.runUntilTerminated());
    EXPECT_EQ(page(run).runningDownloads(), 0u);
    EXPECT_EQ(closeRequests(run), (std::vector<std::string>{"ask", "save"}));
    expectEnded(run);
  }
}

}  // namespace
}  // namespace qb::test
