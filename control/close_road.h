// The close road as rules alone: from a close or quit request to the end (the downloads question,
// the page's goodbye and its question, the ask request and the busy question, the page's pagehide
// and unload, the save request). No I/O and no clock: the controller feeds it what happened and
// carries out the steps it answers, in order. Timers, requests and sheets are the controller's;
// an answer of a step that is over (its number passed) is dropped here.
//
// The rules beside the plain road:
// - Page dialogs never hold a road: those open at its request end as refusals, and one the page
//   asks for while it runs is refused at once (the road's own question is not one of them).
// - The page's question is asked at most once a road: after "Leave", a later one says "Leave"
//   unasked. A second close or quit request while it is up means "Leave"; while the page, the
//   ask request, the busy question or the save is awaited it is turned away.
// - A quit signal makes the road a quit: every question of it waits at most the question limit
//   for the person, then takes its quit answer ("Leave", "Stop and close", "Quit Anyway"); a
//   second quit signal gives it at once.
// - The server's end ends the road: the controller reports it and quits on its own road.
// - Under automation the page's alert, confirm and prompt are WebKit's own, answered by the
//   WebDriver session: none of them reaches the road (the rules on page dialogs above are the
//   person's). A road the session starts (Cause::Automation) asks nobody.
#pragma once

#include <vector>

namespace qb {

class CloseRoad {
 public:
  enum class State {
    Idle,          // no road
    Downloads,     // the downloads question is up
    Goodbye,       // the page's beforeunload runs
    PageQuestion,  // the page's Stay/Leave question of the goodbye is up
    Asking,        // the ask request is out
    BusyQuestion,  // the server is busy: the person is asked
    Unloading,     // the page's pagehide and unload run
    Saving,        // the save request is out
    Ended,         // closes and quits go straight through
  };

  // Where a request comes from. A road a WebDriver session started (its end closes the browsing
  // context) has no person to ask: each question takes its quit answer at once, unasked ("Quit
  // Anyway", "Leave", "Stop and close").
  enum class Cause { Person, QuitSignal, Automation };

  struct Request {
    bool quit = false;  // a quit (the application), else a close (the window)
    Cause cause = Cause::Person;
    bool serverUp = true;      // the server runs and its address is known
    bool hasPage = true;       // a web view to say its goodbye
    bool downloading = false;  // files are still being downloaded
  };

  // The answer to a request, on its own call: go through now, wait for the road, or stay.
  enum class Reply { Now, Later, TurnAway };

  enum class Step {
    EndPageDialogs,       // each open page dialog ends as a refusal
    AskDownloads,         // the downloads question
    AnswerDownloadsQuit,  // the downloads question up gets "Quit Anyway"
    BringForward,         // the window shown in front, for a question
    TryClose,             // the page's beforeunload
    StartGoodbyeLimit,    // the page's limit for its step, from now
    PauseGoodbyeLimit,    // the person is awaited, not the page: the time left is kept
    ResumeGoodbyeLimit,   // ... and runs on from where it was
    StopGoodbyeLimit,
    NoteGoodbyeLate,  // "the page did not answer its goodbye", once a road
    AnswerPageLeave,  // the page's question up gets "Leave"
    AskServer,
    ShowBusyQuestion,
    AnswerBusyStop,      // the busy question up gets "Stop and close"
    StartQuestionLimit,  // the quit signal's limit for the question up
    StopQuestionLimit,
    NoteQuestionNotAnswered,  // "the page's question was not answered"
    UnloadPage,               // the page left for an empty one, its pagehide and unload run
    Save,
    KeepWorking,  // the road ends without closing: a quit is answered no
    Finish,       // the road is done: a quit stops the server and ends, a close closes
  };
  using Steps = std::vector<Step>;

  struct Outcome {
    Reply reply = Reply::TurnAway;
    Steps steps;
  };

  // What becomes of a question the page asks (its beforeunload asks to stay).
  enum class PageQuestion {
    Show,       // a question of the page's own leaving, outside a road
    ShowRoads,  // the road's own question: its answer comes back as pageQuestionAnswered
    Leave,      // answered "Leave" without a question
    Stay,       // refused without a question
  };
  struct PageQuestionOutcome {
    PageQuestion answer = PageQuestion::Show;
    Steps steps;
  };

  Outcome request(const Request& request);
  // The downloads question's answer: keep downloading, or quit anyway.
  Steps downloadsAnswered(unsigned step, bool keepDownloading);
  // The page's beforeunload ended: whether the page may be left.
  Steps pageMayClose(unsigned step, bool mayClose);
  PageQuestionOutcome pageQuestionOpened();
  Steps pageQuestionAnswered(bool leave);
  Steps goodbyeLimitReached(unsigned step);
  Steps questionLimitReached(unsigned step);
  Steps askAnswered(unsigned step, bool busy);
  Steps busyAnswered(unsigned step, bool stopAndClose);
  Steps pageUnloaded(unsigned step);
  Steps saveAnswered(unsigned step);
  // The server ended by itself: the road is over.
  Steps serverEnded();
  // A page dialog (alert, confirm, prompt, file choice, print) asks to open: whether it may.
  // Each one that opens is followed by pageDialogClosed once it is answered.
  bool pageDialogMayOpen();
  void pageDialogOpened() { ++openDialogs_; }
  void pageDialogClosed() {
    if (openDialogs_ > 0) --openDialogs_;
  }

  State state() const { return state_; }
  // A road runs (not Idle, not Ended).
  bool running() const { return state_ != State::Idle && state_ != State::Ended; }
  bool ended() const { return state_ == State::Ended; }
  // The road's answers go by this number: one that names an earlier one is dropped.
  unsigned step() const { return step_; }
  // Whether the road is a quit (of the application) rather than a close of the window.
  bool quit() const { return quit_; }

 private:
  void enter(State state);
  Steps goodbye();
  Steps afterGoodbye();
  Steps unload();
  Steps keepWorking();
  bool signalled() const { return cause_ == Cause::QuitSignal; }
  bool automated() const { return cause_ == Cause::Automation; }

  State state_ = State::Idle;
  unsigned step_ = 0;
  bool quit_ = false;
  Cause cause_ = Cause::Person;
  bool hasPage_ = true;
  bool left_ = false;      // the person answered "Leave" on this road
  bool saidLate_ = false;  // the host log said this road that the page did not answer
  int openDialogs_ = 0;
};

}  // namespace qb
