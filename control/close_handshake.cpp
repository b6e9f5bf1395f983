// The close handshake: before the server is stopped, the page says its goodbye (its beforeunload
// may ask to stay; its pagehide and unload run while the server still runs), the server is asked
// whether it is busy, the person when it is, and the server is told to save. Closing the window
// always ends the application. The road's rules are the close road's (control/close_road.h);
// this side carries out its steps: the requests, the sheets and the limits.
#include <algorithm>
#include <memory>
#include <utility>

#include "control/control_reply.h"
#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

using platform::AlertResult;
using platform::TerminateReply;
using Step = CloseRoad::Step;

namespace {

// Made once and shared by every close check.
const nlohmann::json& askBody() {
  static const nlohmann::json body = {{"ask", true}};
  return body;
}

const nlohmann::json& emptyBody() {
  static const nlohmann::json body = nlohmann::json::object();
  return body;
}

std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(value));
}

}  // namespace

CloseRoad::Outcome QBDelegate::closeRequested(bool quit, CloseRoad::Cause cause) {
  CloseRoad::Outcome outcome = closeRoad_.request({.quit = quit,
                                                   .cause = cause,
                                                   .serverUp = serverUp(),
                                                   .hasPage = web_ && !pageClosed_,
                                                   .downloading = !downloads_.empty()});
  carryOut(outcome.steps);
  return outcome;
}

bool QBDelegate::windowShouldClose() {
  // The window stays until the save step closes it.
  return closeRequested(false, CloseRoad::Cause::Person).reply == CloseRoad::Reply::Now;
}

void QBDelegate::webViewDidClose() {
  // A page's own window.close() does nothing; a WebDriver session that ends closes its browsing
  // context this way, and the window takes the road a person's Ctrl+W takes.
  if (!settings_.underAutomation || !window_ || pageClosed_) return;
  // The session's client sees its browsing context gone, as a browser's closed tab; the server
  // is asked and told to save as at any close.
  pageClosed_ = true;
  web_->closePage();
  if (closeRequested(false, CloseRoad::Cause::Automation).reply == CloseRoad::Reply::Now) {
    window_->close();
  }
}

void QBDelegate::windowWillClose() {
  platform_.terminate();
}

TerminateReply QBDelegate::applicationShouldTerminate(platform::QuitCause cause) {
  const CloseRoad::Cause roadCause = cause == platform::QuitCause::Signal
                                         ? CloseRoad::Cause::QuitSignal
                                         : CloseRoad::Cause::Person;
  switch (closeRequested(true, roadCause).reply) {
    case CloseRoad::Reply::Now:
      stopServer();
      return TerminateReply::Now;
    case CloseRoad::Reply::Later:
      return TerminateReply::Later;
    case CloseRoad::Reply::TurnAway:
      break;
  }
  return TerminateReply::Cancel;
}

void QBDelegate::applicationWillTerminate() {
  // A run refused for its home folder wrote no start line, and has no log to end.
  if (!homeUnusable_) hostLog("closed");
}

void QBDelegate::carryOut(const CloseRoad::Steps& steps) {
  for (Step step : steps) carryOut(step);
}

void QBDelegate::carryOut(Step step) {
  switch (step) {
    case Step::EndPageDialogs:
      // Each ends as a refusal: the alert acknowledged, confirm no, prompt and files absent.
      if (window_) {
        for (const auto& [sheet, hold] : pageDialogs_) window_->endSheet(sheet, AlertResult{});
      }
      break;
    case Step::AskDownloads:
      askAboutDownloads();
      break;
    case Step::AnswerDownloadsQuit:
      if (window_ && downloadsQuestionSheet_) {
        window_->endSheet(downloadsQuestionSheet_,
                          AlertResult{platform::kAlertSecondButtonReturn, ""});
      }
      break;
    case Step::BringForward:
      bringWindowForward();
      break;
    case Step::TryClose:
      tryClosePage();
      break;
    case Step::StartGoodbyeLimit:
      startGoodbyeTimer(settings_.goodbyeTimeout);
      break;
    case Step::PauseGoodbyeLimit:
      pauseGoodbyeTimer();
      break;
    case Step::ResumeGoodbyeLimit:
      startGoodbyeTimer(goodbyeLeft_);
      break;
    case Step::StopGoodbyeLimit:
      goodbyeTimer_.reset();
      break;
    case Step::NoteGoodbyeLate:
      hostLog("the page did not answer its goodbye");
      break;
    case Step::AnswerPageLeave:
      if (window_ && pageQuestionSheet_) {
        window_->endSheet(pageQuestionSheet_, AlertResult{platform::kAlertSecondButtonReturn, ""});
      }
      break;
    case Step::AskServer:
      askServer();
      break;
    case Step::ShowBusyQuestion:
      if (!window_) {
        // Nowhere to ask: a busy server is not stopped unasked.
        carryOut(closeRoad_.busyAnswered(closeRoad_.step(), false));
        break;
      }
      // The sheet's answer holds the controller weakly: the window that keeps the sheet belongs
      // to the controller, and a strong hold would keep both alive for as long as nobody answers.
      busyQuestionSheet_ = window_->beginSheet(
          busyQuestion_, [weak = weak(), step = closeRoad_.step(),
                          hold = holdForThePerson()](const AlertResult& result) {
            auto self = weak.lock();
            if (!self) return;
            self->busyQuestionSheet_ = 0;
            const bool stop = result.response == platform::kAlertFirstButtonReturn;
            if (stop && step == self->closeRoad_.step()) self->note("stop and close");
            self->carryOut(self->closeRoad_.busyAnswered(step, stop));
          });
      break;
    case Step::AnswerBusyStop:
      if (window_ && busyQuestionSheet_) {
        window_->endSheet(busyQuestionSheet_, AlertResult{platform::kAlertFirstButtonReturn, ""});
      }
      break;
    case Step::StartQuestionLimit:
      questionTimer_ = platform_.mainLoop().scheduleRepeating(
          settings_.quitSignalAnswerLimit, [weak = weak(), step = closeRoad_.step()] {
            auto self = weak.lock();
            if (!self || self->quitting_) return;
            self->questionTimer_.reset();
            self->carryOut(self->closeRoad_.questionLimitReached(step));
          });
      break;
    case Step::StopQuestionLimit:
      questionTimer_.reset();
      break;
    case Step::NoteQuestionNotAnswered:
      hostLog("the page's question was not answered");
      break;
    case Step::UnloadPage:
      unloadPage();
      break;
    case Step::Save:
      saveAndEnd();
      break;
    case Step::KeepWorking:
      note("keep working");
      if (closeRoad_.quit()) platform_.replyToApplicationShouldTerminate(false);
      break;
    case Step::Finish:
      finishRoad();
      break;
  }
}

void QBDelegate::tryClosePage() {
  // The page's beforeunload first: a page that asks to stay keeps the server untouched.
  web_->tryClose([weak = weak(), step = closeRoad_.step()](bool mayClose) {
    auto self = weak.lock();
    // A road that ended meanwhile (a failure report's quit) is not taken up again.
    if (!self || self->quitting_) return;
    self->carryOut(self->closeRoad_.pageMayClose(step, mayClose));
  });
}

void QBDelegate::askServer() {
  postClosing(askBody(), settings_.askTimeout,
              [weak = weak(), step = closeRoad_.step()](ControlReply answer) {
                auto self = weak.lock();
                if (!self) return;
                const Reply& reply = answer.reply();
                const bool busy = replySaysBusy(reply);
                if (step == self->closeRoad_.step()) {
                  if (answer.failure()) {
                    self->note("asking whether busy: " + failureReason(*answer.failure()));
                  }
                  if (busy) {
                    self->note("close asked while busy");
                    self->busyQuestion_ = closeQuestion(*reply);
                  }
                }
                self->carryOut(self->closeRoad_.askAnswered(step, busy));
              });
}

void QBDelegate::bringWindowForward() {
  if (window_) {
    if (window_->isMiniaturized()) window_->deminiaturize();
    window_->makeKeyAndOrderFront();
  }
  platform_.activateIgnoringOtherApps();
}

void QBDelegate::unloadPage() {
  // The page's pagehide and unload, while the server still runs to take what they send.
  web_->unloadPage([weak = weak(), step = closeRoad_.step()] {
    auto self = weak.lock();
    // A road that ended meanwhile (a failure report's quit) is not taken up again.
    if (!self || self->quitting_) return;
    self->carryOut(self->closeRoad_.pageUnloaded(step));
  });
}

void QBDelegate::saveAndEnd() {
  postClosing(
      emptyBody(), settings_.saveTimeout,
      [weak = weak(), step = closeRoad_.step()](ControlReply answer) {
        auto self = weak.lock();
        if (!self || step != self->closeRoad_.step()) return;
        // The reason first, then the line every run of the close has.
        if (answer.failure()) self->note("closing: " + failureReason(*answer.failure()));
        self->note(answer.reply() ? "closing: saved" : "closing: no answer, closing anyway");
        self->carryOut(self->closeRoad_.saveAnswered(step));
      });
}

void QBDelegate::finishRoad() {
  if (closeRoad_.quit()) {
    stopServer();
    platform_.replyToApplicationShouldTerminate(true);
  } else if (window_) {
    // Not through windowShouldClose: windowWillClose follows and ends the application.
    window_->close();
  } else {
    platform_.terminate();
  }
}

// ---- the page's goodbye ---------------------------------------------------------------------

void QBDelegate::startGoodbyeTimer(double limit) {
  limit = std::max(limit, 0.0);
  goodbyeDeadline_ = std::chrono::steady_clock::now() + seconds(limit);
  goodbyeTimer_ =
      platform_.mainLoop().scheduleRepeating(limit, [weak = weak(), step = closeRoad_.step()] {
        auto self = weak.lock();
        // A road that ended meanwhile (a failure report's quit) is not taken up again.
        if (!self || self->quitting_) return;
        self->goodbyeTimer_.reset();
        self->carryOut(self->closeRoad_.goodbyeLimitReached(step));
      });
}

void QBDelegate::pauseGoodbyeTimer() {
  // The time the person takes to answer is not the page's.
  if (!goodbyeTimer_) return;
  goodbyeLeft_ =
      std::chrono::duration<double>(goodbyeDeadline_ - std::chrono::steady_clock::now()).count();
  goodbyeTimer_.reset();
}

void QBDelegate::runBeforeUnloadConfirmPanel(std::function<void(bool leave)> done) {
  if (!window_) {
    done(false);
    return;
  }
  const CloseRoad::PageQuestionOutcome outcome = closeRoad_.pageQuestionOpened();
  if (outcome.answer == CloseRoad::PageQuestion::Leave ||
      outcome.answer == CloseRoad::PageQuestion::Stay) {
    done(outcome.answer == CloseRoad::PageQuestion::Leave);
    return;
  }
  if (outcome.answer == CloseRoad::PageQuestion::Show) {
    // The page's own leaving: a page dialog as the others.
    runPagesOwnLeaveQuestion(std::move(done));
    return;
  }
  // The road's own question.
  carryOut(outcome.steps);
  pageQuestionSheet_ =
      window_->beginSheet(stayQuestion(), [weak = weak(), hold = holdForThePerson(),
                                           done = std::move(done)](const AlertResult& result) {
        const bool leave = result.response == platform::kAlertSecondButtonReturn;
        if (auto self = weak.lock()) {
          self->pageQuestionSheet_ = 0;
          self->carryOut(self->closeRoad_.pageQuestionAnswered(leave));
        }
        done(leave);
      });
}

}  // namespace qb
