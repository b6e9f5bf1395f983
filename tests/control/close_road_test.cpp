// The close road's rules, one row per road: the events fed in order and the steps (and request
// replies) the road answers, written as one line.
#include "control/close_road.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::test {
namespace {

using Cause = CloseRoad::Cause;
using State = CloseRoad::State;
using Step = CloseRoad::Step;

// The switch has no default, so a compiler that checks enum switches can point at a step added
// without a name here.
const char* stepName(Step step) {
  switch (step) {
    case Step::EndPageDialogs:
      return "EndPageDialogs";
    case Step::AskDownloads:
      return "AskDownloads";
    case Step::AnswerDownloadsQuit:
      return "AnswerDownloadsQuit";
    case Step::BringForward:
      return "BringForward";
    case Step::TryClose:
      return "TryClose";
    case Step::StartGoodbyeLimit:
      return "StartGoodbyeLimit";
    case Step::PauseGoodbyeLimit:
      return "PauseGoodbyeLimit";
    case Step::ResumeGoodbyeLimit:
      return "ResumeGoodbyeLimit";
    case Step::StopGoodbyeLimit:
      return "StopGoodbyeLimit";
    case Step::NoteGoodbyeLate:
      return "NoteGoodbyeLate";
    case Step::AnswerPageLeave:
      return "AnswerPageLeave";
    case Step::AskServer:
      return "AskServer";
    case Step::ShowBusyQuestion:
      return "ShowBusyQuestion";
    case Step::AnswerBusyStop:
      return "AnswerBusyStop";
    case Step::StartQuestionLimit:
      return "StartQuestionLimit";
    case Step::StopQuestionLimit:
      return "StopQuestionLimit";
    case Step::NoteQuestionNotAnswered:
      return "NoteQuestionNotAnswered";
    case Step::UnloadPage:
      return "UnloadPage";
    case Step::Save:
      return "Save";
    case Step::KeepWorking:
      return "KeepWorking";
    case Step::Finish:
      return "Finish";
  }
  // Reached only by a value outside the cases above, so an unnamed step shows as "?" in the trace
  // and fails the comparison instead of vanishing.
  return "?";
}

// Feeds a road and writes down what it answers: "event: steps" per event, "; " between events.
struct Driver {
  CloseRoad road;
  std::string trace;

  // The reply or answer in extra comes before the steps, and an event without steps ends at its
  // colon. On an empty trace, write("quit", {}, "Now") gives "quit: Now", while an event the road
  // ignores leaves just "stays:".
  void write(const std::string& event, const CloseRoad::Steps& steps, const char* extra = nullptr) {
    if (!trace.empty()) trace += "; ";
    trace += event + ":";
    if (extra) trace += std::string(" ") + extra;
    for (Step step : steps) trace += std::string(" ") + stepName(step);
  }
  void request(const std::string& name, CloseRoad::Request request) {
    const CloseRoad::Outcome outcome = road.request(request);
    const char* reply = outcome.reply == CloseRoad::Reply::Now     ? "Now"
                        : outcome.reply == CloseRoad::Reply::Later ? "Later"
                                                                   : "TurnAway";
    write(name, outcome.steps, reply);
  }
  // Fields left out keep the defaults of Request. The traces show what those amount to: a server
  // that is up, a page to ask and no downloads, so rows that need something else set it
  // explicitly.
  void close() { request("close", {.quit = false}); }
  void quit() { request("quit", {.quit = true}); }
  void signal() { request("signal", {.quit = true, .cause = Cause::QuitSignal}); }
  // Hands in the road's step number as it is at the time of the call, as do the other helpers that
  // pass road.step(). A row can therefore not produce an answer with an outdated number; the
  // separate test at the end of the file does that.
  void mayClose(bool may) {
    write(may ? "mayClose" : "stays", road.pageMayClose(road.step(), may));
  }
  void question() {
    const CloseRoad::PageQuestionOutcome outcome = road.pageQuestionOpened();
    // Indexed by the numeric value of the answer, so the texts must stand in the order of the
    // enum's values and cover them all.
    const char* answers[] = {"Show", "ShowRoads", "Leave", "Stay"};
    write("question", outcome.steps, answers[static_cast<int>(outcome.answer)]);
  }
  // Unlike the other answers this one carries no step number, so only the road's state can decide
  // whether it still counts.
  void answer(bool leave) { write(leave ? "Leave" : "Stay", road.pageQuestionAnswered(leave)); }
  void goodbyeLimit() { write("goodbyeLimit", road.goodbyeLimitReached(road.step())); }
  void questionLimit() { write("questionLimit", road.questionLimitReached(road.step())); }
  void ask(bool busy) { write(busy ? "busy" : "idle", road.askAnswered(road.step(), busy)); }
  void busyAnswer(bool stop) {
    write(stop ? "stopAndClose" : "keepWorking", road.busyAnswered(road.step(), stop));
  }
  void unloaded() { write("unloaded", road.pageUnloaded(road.step())); }
  void saved() { write("saved", road.saveAnswered(road.step())); }
};

// One scenario. The end state is kept apart from the trace because the trace shows only replies
// and steps: a road that waits for an answer and one that ignores it can print the same text.
struct Row {
  const char* name;
  std::function<void(Driver&)> events;
  std::string trace;
  State end;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it a failing row would be listed as a dump of its bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The plain road's end from the ask request's idle answer on.
void idleToEnd(Driver& d) {
  // The order matters: each call answers the step that the call before it started, from the
  // server's answer over the unloaded page to the finished save.
  d.ask(false);
  d.unloaded();
  d.saved();
}
// The expected text for idleToEnd, to be changed together with it. It must stay above kRows, whose
// initialisers read it: dynamic initialisation within one source file follows the order of
// definition.
const std::string kIdleToEnd =
    "idle: StartGoodbyeLimit UnloadPage; unloaded: StopGoodbyeLimit Save; saved: Finish";

const Row kRows[] = {
    {"Plain",
     [](Driver& d) {
       d.close();
       d.mayClose(true);
       idleToEnd(d);
       // A request after the end is answered "Now" with no steps, and the state stays Ended.
       d.close();
     },
     "close: Later StartGoodbyeLimit TryClose; mayClose: StopGoodbyeLimit AskServer; " +
         kIdleToEnd + "; close: Now",
     State::Ended},
    {"BusyAndKeepWorking",
     [](Driver& d) {
       d.quit();
       d.mayClose(true);
       d.ask(true);
       // Declining sends the road back to Idle without UnloadPage or Save, so the page and the
       // server are left as they were.
       d.busyAnswer(false);
     },
     "quit: Later StartGoodbyeLimit TryClose; mayClose: StopGoodbyeLimit AskServer; "
     "busy: BringForward ShowBusyQuestion; keepWorking: KeepWorking",
     State::Idle},
    {"BusyAndStopAndClose",
     [](Driver& d) {
       d.quit();
       d.mayClose(true);
       d.ask(true);
       // From here the steps are those of an idle server: the goodbye limit is started a second
       // time, now to bound the unloading instead of the page's answer.
       d.busyAnswer(true);
       d.unloaded();
       d.saved();
     },
     "quit: Later StartGoodbyeLimit TryClose; mayClose: StopGoodbyeLimit AskServer; "
     "busy: BringForward ShowBusyQuestion; stopAndClose: StartGoodbyeLimit UnloadPage; "
     "unloaded: StopGoodbyeLimit Save; saved: Finish",
     State::Ended},
    {"Stay",
     [](Driver& d) {
       d.close();
       d.question();
       // The limit was only paused while the question was up, so "Stay" has to stop it. Left
       // paused or resumed, it could still run out for a road that has ended.
       d.answer(false);
       // The number passed is the current one, so it is not an outdated number that makes the road
       // ignore this answer.
       d.mayClose(false);  // the page's own answer after "Stay" comes too late
     },
     "close: Later StartGoodbyeLimit TryClose; "
     "question: ShowRoads BringForward PauseGoodbyeLimit; Stay: StopGoodbyeLimit KeepWorking; "
     "stays:",
     State::Idle},
    {"Leave",
     [](Driver& d) {
       d.quit();
       d.question();
       // "Leave" alone does not move the road on to the server. It only lets the goodbye limit run
       // again, and the page must still report through mayClose.
       d.answer(true);
       d.mayClose(true);
       idleToEnd(d);
     },
     "quit: Later StartGoodbyeLimit TryClose; "
     "question: ShowRoads BringForward PauseGoodbyeLimit; Leave: ResumeGoodbyeLimit; "
     "mayClose: StopGoodbyeLimit AskServer; " +
         kIdleToEnd,
     State::Ended},
    {"PageSilent",
     [](Driver& d) {
       d.quit();
       // The limit stands in for the page's missing answer. There is no StopGoodbyeLimit in this
       // trace, since a limit that has run out needs no stopping.
       d.goodbyeLimit();
       d.ask(false);
       // The same event in the unloading state leads to Save, this time without a note that the
       // page was late.
       d.goodbyeLimit();
       d.saved();
     },
     "quit: Later StartGoodbyeLimit TryClose; goodbyeLimit: NoteGoodbyeLate AskServer; "
     "idle: StartGoodbyeLimit UnloadPage; goodbyeLimit: Save; saved: Finish",
     State::Ended},
    {"PageAsksTwice",
     [](Driver& d) {
       d.quit();
       d.question();
       d.answer(true);
       // The page reloaded itself meanwhile: its next beforeunload is not asked about.
       d.question();
       d.goodbyeLimit();
       // Once the server is being asked, a question from the page is answered "Stay" without
       // steps. The same event thus gets three answers in this row: shown at first, "Leave" after
       // the person chose to leave, and "Stay" now.
       d.question();
     },
     "quit: Later StartGoodbyeLimit TryClose; "
     "question: ShowRoads BringForward PauseGoodbyeLimit; Leave: ResumeGoodbyeLimit; "
     "question: Leave; goodbyeLimit: NoteGoodbyeLate AskServer; question: Stay",
     State::Asking},
    {"SecondRequest",
     [](Driver& d) {
       d.close();
       d.quit();  // while the page is awaited: turned away
       d.question();
       // AnswerPageLeave only tells the host to answer the question. The road moves when that
       // answer comes back as an event, which is the next line.
       d.quit();  // while its question is up: "Leave"
       d.answer(true);
       d.close();
       d.mayClose(true);
       d.close();  // while the ask request runs: turned away
       d.ask(true);
       // In contrast to the page's question, a plain second quit does not answer the busy
       // question: the trace has no step and the road stays in BusyQuestion.
       d.quit();  // while the busy question is up: turned away
     },
     "close: Later StartGoodbyeLimit TryClose; quit: TurnAway; "
     "question: ShowRoads BringForward PauseGoodbyeLimit; quit: TurnAway AnswerPageLeave; "
     "Leave: ResumeGoodbyeLimit; close: TurnAway; mayClose: StopGoodbyeLimit AskServer; "
     "close: TurnAway; busy: BringForward ShowBusyQuestion; quit: TurnAway",
     State::BusyQuestion},
    {"QuitSignalAndItsLimit",
     [](Driver& d) {
       d.signal();
       d.question();
       // The limit belongs to the quit signal: a plain quit shows the same question without
       // StartQuestionLimit. Running out yields a step that answers the question, and the row then
       // feeds that answer itself.
       d.questionLimit();
       d.answer(true);
       d.mayClose(true);
       d.ask(true);
       // The busy question gets a limit of its own, started anew after the first was stopped. Its
       // end asks for "stop", without the note that the page's question leaves.
       d.questionLimit();
       d.busyAnswer(true);
     },
     "signal: Later StartGoodbyeLimit TryClose; "
     "question: ShowRoads BringForward PauseGoodbyeLimit StartQuestionLimit; "
     "questionLimit: NoteQuestionNotAnswered AnswerPageLeave; "
     "Leave: StopQuestionLimit ResumeGoodbyeLimit; mayClose: StopGoodbyeLimit AskServer; "
     "busy: BringForward ShowBusyQuestion StartQuestionLimit; questionLimit: AnswerBusyStop; "
     "stopAndClose: StopQuestionLimit StartGoodbyeLimit UnloadPage",
     State::Unloading},
    {"SecondQuitSignalAnswersAtOnce",
     [](Driver& d) {
       d.close();
       d.question();
       d.signal();  // the close becomes a quit, its question gets the limit
       // The first signal is answered "Later" because it joins the road, the second "TurnAway"
       // because it only hurries it. The state is still PageQuestion, as the answer itself has not
       // been fed.
       d.signal();  // ... and now its quit answer
     },
     "close: Later StartGoodbyeLimit TryClose; "
     "question: ShowRoads BringForward PauseGoodbyeLimit; signal: Later StartQuestionLimit; "
     "signal: TurnAway StopQuestionLimit NoteQuestionNotAnswered AnswerPageLeave",
     State::PageQuestion},
    {"DialogOpenAtTheRequest",
     [](Driver& d) {
       // A dialog open at the request puts EndPageDialogs in front of the other steps.
       d.road.pageDialogOpened();
       d.close();
       d.road.pageDialogClosed();
       // Even after the old dialog has closed, no new one may open while the road awaits the
       // page's goodbye.
       d.write("mayOpen", {}, d.road.pageDialogMayOpen() ? "yes" : "no");
     },
     "close: Later EndPageDialogs StartGoodbyeLimit TryClose; mayOpen: no", State::Goodbye},
    {"ServerEndsDuringTheRoad",
     [](Driver& d) {
       d.close();
       d.mayClose(true);
       // Ends the road with no steps and leaves it Idle, not Ended. The later quit is answered
       // "Now" because the request says that the server is down.
       d.write("serverEnded", d.road.serverEnded());
       d.ask(false);  // its late answer starts nothing
       d.request("quit", {.quit = true, .serverUp = false});
     },
     "close: Later StartGoodbyeLimit TryClose; mayClose: StopGoodbyeLimit AskServer; "
     "serverEnded:; idle:; quit: Now",
     State::Idle},
    // A WebDriver session's end: nobody to ask, every question takes its quit answer unasked.
    {"AutomationAsksNobody",
     [](Driver& d) {
       // Downloads are running, yet no AskDownloads appears, and the busy answer below leads
       // straight to UnloadPage without ShowBusyQuestion.
       d.request("close", {.cause = Cause::Automation, .downloading = true});
       d.question();
       d.mayClose(true);
       d.ask(true);
       d.unloaded();
       d.saved();
     },
     "close: Later StartGoodbyeLimit TryClose; question: Leave; "
     "mayClose: StopGoodbyeLimit AskServer; busy: StartGoodbyeLimit UnloadPage; "
     "unloaded: StopGoodbyeLimit Save; saved: Finish",
     State::Ended},
    {"NoServer", [](Driver& d) { d.request("close", {.serverUp = false}); }, "close: Now",
     State::Idle},
    {"NoPage",
     [](Driver& d) {
       // Without a page both waits for it fall away: the request goes straight to AskServer, and
       // the idle answer straight to Save.
       d.request("quit", {.quit = true, .hasPage = false});
       d.ask(false);
       d.saved();
     },
     "quit: Later AskServer; idle: Save; saved: Finish", State::Ended},
    // The downloads question comes first; its own steps are the downloads'.
    {"DownloadsQuitAnyway",
     [](Driver& d) {
       d.request("quit", {.quit = true, .downloading = true});
       // The flag means "keep downloading", so false lets the quit go on. The goodbye limit starts
       // only now, which keeps the time spent on this question out of it.
       d.write("quitAnyway", d.road.downloadsAnswered(d.road.step(), false));
     },
     "quit: Later BringForward AskDownloads; quitAnyway: StartGoodbyeLimit TryClose",
     State::Goodbye},
    {"DownloadsKeepDownloadingUnderASignal",
     [](Driver& d) {
       d.request("signal", {.quit = true, .cause = Cause::QuitSignal, .downloading = true});
       d.questionLimit();
       // The limit asked for a quit, but the road follows the answer it is given: true stops the
       // question limit and ends in KeepWorking.
       d.write("keep", d.road.downloadsAnswered(d.road.step(), true));
     },
     "signal: Later BringForward AskDownloads StartQuestionLimit; "
     "questionLimit: AnswerDownloadsQuit; keep: StopQuestionLimit KeepWorking",
     State::Idle},
    // A close under automation takes the person's road until the automation gives it its own.
    {"Automation",
     [](Driver& d) {
       d.request("close", {.cause = Cause::Automation});
       d.mayClose(true);
     },
     "close: Later StartGoodbyeLimit TryClose; mayClose: StopGoodbyeLimit AskServer",
     State::Asking},
};

class CloseRoads : public ::testing::TestWithParam<Row> {};

TEST_P(CloseRoads, AnswerTheirStepsInOrder) {
  Driver d;
  // Every row gets a fresh Driver, so no road or trace carries over into the next.
  GetParam().events(d);
  EXPECT_EQ(d.trace, GetParam().trace);
  EXPECT_EQ(d.road.state(), GetParam().end);
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, which
// binds the name of every row.
INSTANTIATE_TEST_SUITE_P(Roads, CloseRoads, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// An answer that names an earlier step is dropped whatever it says.
TEST(CloseRoad, AnswersOfAnEarlierStepAreDropped) {
  CloseRoad road;
  road.request({.quit = true});
  const unsigned goodbye = road.step();
  // Accepting this answer moves the road to Asking and to a new step number, which makes the saved
  // number outdated for the checks below.
  EXPECT_FALSE(road.pageMayClose(goodbye, true).empty());
  // A limit or an answer can already be on its way when the road moves on. If it still counted,
  // the limit could ask the server twice and the "no" could end a road that was already allowed to
  // go on.
  EXPECT_TRUE(road.goodbyeLimitReached(goodbye).empty());
  EXPECT_TRUE(road.pageMayClose(goodbye, false).empty());
  EXPECT_EQ(road.state(), State::Asking);
  // The number decides here, not the kind of event: an idle answer fits the Asking state and would
  // otherwise start the unloading.
  EXPECT_TRUE(road.askAnswered(road.step() - 1, false).empty());
  EXPECT_EQ(road.state(), State::Asking);
}

}  // namespace
}  // namespace qb::test
