#include "control/close_road.h"

namespace qb {

using Step = CloseRoad::Step;
using Steps = CloseRoad::Steps;

void CloseRoad::enter(State state) {
  state_ = state;
  // Whatever was awaited before is over: its late answers are dropped.
  ++step_;
}

CloseRoad::Outcome CloseRoad::request(const Request& request) {
  if (state_ == State::Ended) return {Reply::Now, {}};
  // Nothing left to close with: a road under way is over too.
  if (!request.serverUp) return {Reply::Now, serverEnded()};
  if (!running()) {
    quit_ = request.quit;
    cause_ = request.cause;
    hasPage_ = request.hasPage;
    left_ = false;
    saidLate_ = false;
    Outcome outcome{Reply::Later, {}};
    if (openDialogs_ > 0) outcome.steps.push_back(Step::EndPageDialogs);
    Steps next;
    if (request.downloading && !automated()) {
      enter(State::Downloads);
      next = {Step::BringForward, Step::AskDownloads};
      if (signalled()) next.push_back(Step::StartQuestionLimit);
    } else {
      next = goodbye();
    }
    outcome.steps.insert(outcome.steps.end(), next.begin(), next.end());
    return outcome;
  }

  Outcome outcome{Reply::TurnAway, {}};
  if (request.cause == Cause::QuitSignal) {
    // The system is ending the session: the road becomes a quit, and its questions get a limit
    // (a second signal: their quit answer at once).
    const bool again = signalled();
    cause_ = Cause::QuitSignal;
    if (request.quit && !quit_) {
      quit_ = true;
      outcome.reply = Reply::Later;
    }
    const bool question = state_ == State::Downloads || state_ == State::PageQuestion ||
                          state_ == State::BusyQuestion;
    if (question && !again) {
      outcome.steps.push_back(Step::StartQuestionLimit);
    } else if (question) {
      outcome.steps = questionLimitReached(step_);
      outcome.steps.insert(outcome.steps.begin(), Step::StopQuestionLimit);
    }
    return outcome;
  }
  // A second request of the person's while the page's question is up is their answer to it.
  if (state_ == State::PageQuestion) outcome.steps.push_back(Step::AnswerPageLeave);
  return outcome;
}

Steps CloseRoad::goodbye() {
  if (!hasPage_) {
    enter(State::Asking);
    return {Step::AskServer};
  }
  enter(State::Goodbye);
  return {Step::StartGoodbyeLimit, Step::TryClose};
}

Steps CloseRoad::afterGoodbye() {
  enter(State::Asking);
  return {Step::AskServer};
}

Steps CloseRoad::unload() {
  if (!hasPage_) {
    enter(State::Saving);
    return {Step::Save};
  }
  enter(State::Unloading);
  return {Step::StartGoodbyeLimit, Step::UnloadPage};
}

Steps CloseRoad::keepWorking() {
  enter(State::Idle);
  return {Step::KeepWorking};
}

Steps CloseRoad::downloadsAnswered(unsigned step, bool keepDownloading) {
  if (step != step_ || state_ != State::Downloads) return {};
  Steps steps;
  if (signalled()) steps.push_back(Step::StopQuestionLimit);
  const Steps next = keepDownloading ? keepWorking() : goodbye();
  steps.insert(steps.end(), next.begin(), next.end());
  return steps;
}

Steps CloseRoad::pageMayClose(unsigned step, bool mayClose) {
  if (step != step_ || (state_ != State::Goodbye && state_ != State::PageQuestion)) return {};
  Steps steps{Step::StopGoodbyeLimit};
  if (state_ == State::PageQuestion && signalled()) steps.push_back(Step::StopQuestionLimit);
  const Steps next = mayClose ? afterGoodbye() : keepWorking();
  steps.insert(steps.end(), next.begin(), next.end());
  return steps;
}

CloseRoad::PageQuestionOutcome CloseRoad::pageQuestionOpened() {
  switch (state_) {
    case State::Idle:
      return {PageQuestion::Show, {}};
    case State::Goodbye: {
      // Asked once a road: a page that reloads itself does not ask the person again. Nobody to
      // ask under automation.
      if (left_ || automated()) {
        left_ = true;
        return {PageQuestion::Leave, {}};
      }
      // Not a new step: the beforeunload's answer still comes back under its number.
      state_ = State::PageQuestion;
      PageQuestionOutcome outcome{PageQuestion::ShowRoads,
                                  {Step::BringForward, Step::PauseGoodbyeLimit}};
      if (signalled()) outcome.steps.push_back(Step::StartQuestionLimit);
      return outcome;
    }
    case State::Unloading:
    case State::Saving:
    case State::Ended:
      // The page is being left for the close: the person chose so already.
      return {PageQuestion::Leave, {}};
    case State::Downloads:
    case State::PageQuestion:
    case State::Asking:
    case State::BusyQuestion:
      break;
  }
  // The page's own leaving while the road runs is refused, as its other dialogs are.
  return {PageQuestion::Stay, {}};
}

Steps CloseRoad::pageQuestionAnswered(bool leave) {
  if (state_ != State::PageQuestion) return {};
  Steps steps;
  if (signalled()) steps.push_back(Step::StopQuestionLimit);
  if (leave) {
    left_ = true;
    state_ = State::Goodbye;
    steps.push_back(Step::ResumeGoodbyeLimit);
    return steps;
  }
  // "Stay" ends the road as "Keep working" does.
  steps.push_back(Step::StopGoodbyeLimit);
  const Steps next = keepWorking();
  steps.insert(steps.end(), next.begin(), next.end());
  return steps;
}

Steps CloseRoad::goodbyeLimitReached(unsigned step) {
  if (step != step_ || (state_ != State::Goodbye && state_ != State::Unloading)) return {};
  Steps steps;
  if (!saidLate_) {
    saidLate_ = true;
    steps.push_back(Step::NoteGoodbyeLate);
  }
  if (state_ == State::Goodbye) {
    const Steps next = afterGoodbye();
    steps.insert(steps.end(), next.begin(), next.end());
  } else {
    enter(State::Saving);
    steps.push_back(Step::Save);
  }
  return steps;
}

Steps CloseRoad::questionLimitReached(unsigned step) {
  if (step != step_) return {};
  switch (state_) {
    case State::PageQuestion:
      return {Step::NoteQuestionNotAnswered, Step::AnswerPageLeave};
    case State::BusyQuestion:
      return {Step::AnswerBusyStop};
    case State::Downloads:
      return {Step::AnswerDownloadsQuit};
    default:
      return {};
  }
}

Steps CloseRoad::askAnswered(unsigned step, bool busy) {
  if (step != step_ || state_ != State::Asking) return {};
  if (!busy || automated()) return unload();
  enter(State::BusyQuestion);
  Steps steps{Step::BringForward, Step::ShowBusyQuestion};
  if (signalled()) steps.push_back(Step::StartQuestionLimit);
  return steps;
}

Steps CloseRoad::busyAnswered(unsigned step, bool stopAndClose) {
  if (step != step_ || state_ != State::BusyQuestion) return {};
  Steps steps;
  if (signalled()) steps.push_back(Step::StopQuestionLimit);
  const Steps next = stopAndClose ? unload() : keepWorking();
  steps.insert(steps.end(), next.begin(), next.end());
  return steps;
}

Steps CloseRoad::pageUnloaded(unsigned step) {
  if (step != step_ || state_ != State::Unloading) return {};
  enter(State::Saving);
  return {Step::StopGoodbyeLimit, Step::Save};
}

Steps CloseRoad::saveAnswered(unsigned step) {
  if (step != step_ || state_ != State::Saving) return {};
  enter(State::Ended);
  return {Step::Finish};
}

Steps CloseRoad::serverEnded() {
  if (!running()) return {};
  Steps steps;
  if (state_ == State::Goodbye || state_ == State::PageQuestion || state_ == State::Unloading) {
    steps.push_back(Step::StopGoodbyeLimit);
  }
  if (signalled()) steps.push_back(Step::StopQuestionLimit);
  // Nothing more of the road: the end is reported and the application quits on its own road.
  enter(State::Idle);
  return steps;
}

bool CloseRoad::pageDialogMayOpen() {
  return state_ == State::Idle;
}

}  // namespace qb
