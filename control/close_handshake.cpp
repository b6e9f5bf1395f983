// The close handshake: before the server is stopped, the page says its goodbye (its beforeunload
// may ask to stay; its pagehide and unload run while the server still runs), the server is asked
// whether it is busy, the person when it is, and the server is told to save. Closing the window
// always ends the application.
#include <algorithm>
#include <utility>

#include "control/control_reply.h"
#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

using platform::AlertResult;
using platform::TerminateReply;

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

}  // namespace

bool QBDelegate::windowShouldClose() {
  if (closeOK_) return true;
  if (!serverUp()) return true;
  if (asking_) return false;
  // The window stays until the save step closes it.
  checkClose(false);
  return false;
}

void QBDelegate::windowWillClose() {
  platform_.terminate();
}

TerminateReply QBDelegate::applicationShouldTerminate() {
  if (closeOK_ || !serverUp()) {
    stopServer();
    return TerminateReply::Now;
  }
  if (asking_) return TerminateReply::Cancel;
  checkClose(true);
  return TerminateReply::Later;
}

void QBDelegate::applicationWillTerminate() {
  // A run refused for its home folder wrote no start line, and has no log to end.
  if (!homeUnusable_) hostLog("closed");
}

void QBDelegate::checkClose(bool quit) {
  asking_ = true;
  closeQuit_ = quit;
  goodbyeLate_ = false;
  if (!web_) {
    askServer(quit);
    return;
  }
  // The page's beforeunload first: a page that asks to stay keeps the server untouched.
  beginGoodbyeStep(GoodbyeStep::BeforeUnload, [quit](QBDelegate& self) { self.askServer(quit); });
  web_->tryClose([weak = weak(), step = goodbye_, quit](bool mayClose) {
    auto self = weak.lock();
    // A road that ended meanwhile (a failure report's quit) is not taken up again.
    if (!self || step != self->goodbye_ || self->quitting_) return;
    self->endGoodbyeStep();
    if (mayClose) {
      self->askServer(quit);
    } else {
      self->keepWorking(quit);
    }
  });
}

void QBDelegate::askServer(bool quit) {
  postClosing(askBody(), settings_.askTimeout, [weak = weak(), quit](ControlReply answer) {
    auto self = weak.lock();
    if (!self) return;
    if (answer.failure()) self->note("asking whether busy: " + failureReason(*answer.failure()));
    const Reply& reply = answer.reply();
    if (!replySaysBusy(reply)) {
      self->finishClose(quit);
      return;
    }
    self->note("close asked while busy");
    const platform::AlertSpec question = closeQuestion(*reply);
    self->bringWindowForward();

    // The sheet's answer holds the controller weakly: the window that keeps the sheet belongs
    // to the controller, and a strong hold would keep both alive for as long as nobody answers.
    auto answered = [weak, quit](const AlertResult& result) {
      auto self = weak.lock();
      if (!self) return;
      if (result.response == platform::kAlertFirstButtonReturn) {
        self->note("stop and close");
        self->finishClose(quit);
        return;
      }
      self->keepWorking(quit);
    };
    if (!self->window_) {
      // Nowhere to ask: a busy server is not stopped unasked.
      answered(AlertResult{});
      return;
    }
    self->window_->beginSheet(question, std::move(answered));
  });
}

void QBDelegate::keepWorking(bool quit) {
  note("keep working");
  asking_ = false;
  if (quit) platform_.replyToApplicationShouldTerminate(false);
}

void QBDelegate::bringWindowForward() {
  if (window_) {
    if (window_->isMiniaturized()) window_->deminiaturize();
    window_->makeKeyAndOrderFront();
  }
  platform_.activateIgnoringOtherApps();
}

void QBDelegate::finishClose(bool quit) {
  if (!web_) {
    saveAndEnd(quit);
    return;
  }
  // The page's pagehide and unload, while the server still runs to take what they send.
  beginGoodbyeStep(GoodbyeStep::Unload, [quit](QBDelegate& self) { self.saveAndEnd(quit); });
  web_->unloadPage([weak = weak(), step = goodbye_, quit] {
    auto self = weak.lock();
    // A road that ended meanwhile (a failure report's quit) is not taken up again.
    if (!self || step != self->goodbye_ || self->quitting_) return;
    self->endGoodbyeStep();
    self->saveAndEnd(quit);
  });
}

void QBDelegate::saveAndEnd(bool quit) {
  postClosing(emptyBody(), settings_.saveTimeout, [weak = weak(), quit](ControlReply answer) {
    auto self = weak.lock();
    if (!self) return;
    // The reason first, then the line every run of the close has.
    if (answer.failure()) self->note("closing: " + failureReason(*answer.failure()));
    self->note(answer.reply() ? "closing: saved" : "closing: no answer, closing anyway");
    self->closeOK_ = true;
    self->asking_ = false;
    if (quit) {
      self->stopServer();
      self->platform_.replyToApplicationShouldTerminate(true);
    } else if (self->window_) {
      // Not through windowShouldClose: windowWillClose follows and ends the application.
      self->window_->close();
    } else {
      self->platform_.terminate();
    }
  });
}

// ---- the page's goodbye ---------------------------------------------------------------------

void QBDelegate::beginGoodbyeStep(GoodbyeStep step, std::function<void(QBDelegate&)> late) {
  endGoodbyeStep();
  goodbyeStep_ = step;
  goodbyeLateStep_ = std::move(late);
  if (step == GoodbyeStep::BeforeUnload && beforeUnloadQuestions_ > 0) {
    // A question of the page's own is up: the page's time starts once it is answered.
    goodbyeLeft_ = settings_.goodbyeTimeout;
    return;
  }
  startGoodbyeTimer(settings_.goodbyeTimeout);
}

void QBDelegate::endGoodbyeStep() {
  // Whatever the page still answers for this step comes too late and is dropped.
  ++goodbye_;
  goodbyeStep_ = GoodbyeStep::None;
  goodbyeLateStep_ = nullptr;
  goodbyeTimer_.reset();
}

void QBDelegate::startGoodbyeTimer(double seconds) {
  seconds = std::max(seconds, 0.0);
  goodbyeDeadline_ = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  goodbyeTimer_ = platform_.mainLoop().scheduleRepeating(seconds, [weak = weak(), step = goodbye_] {
    auto self = weak.lock();
    // A road that ended meanwhile (a failure report's quit) is not taken up again.
    if (!self || step != self->goodbye_ || self->quitting_) return;
    self->pageDidNotAnswer();
  });
}

void QBDelegate::pageDidNotAnswer() {
  std::function<void(QBDelegate&)> goOn = std::move(goodbyeLateStep_);
  endGoodbyeStep();
  if (!goodbyeLate_) {
    goodbyeLate_ = true;
    hostLog("the page did not answer its goodbye");
  }
  if (goOn) goOn(*this);
}

void QBDelegate::runBeforeUnloadConfirmPanel(std::function<void(bool leave)> done) {
  // Leaving for the close: the person chose to leave already, or the page asked nothing.
  if (goodbyeStep_ == GoodbyeStep::Unload) {
    done(true);
    return;
  }
  if (!window_) {
    done(false);
    return;
  }
  if (goodbyeStep_ == GoodbyeStep::BeforeUnload) {
    bringWindowForward();
    // The time the person takes to answer is not the page's.
    if (goodbyeTimer_) {
      goodbyeLeft_ =
          std::chrono::duration<double>(goodbyeDeadline_ - std::chrono::steady_clock::now())
              .count();
      goodbyeTimer_.reset();
    }
  }
  ++beforeUnloadQuestions_;
  window_->beginSheet(stayQuestion(),
                      [weak = weak(), done = std::move(done)](const AlertResult& result) {
                        const bool leave = result.response == platform::kAlertSecondButtonReturn;
                        if (auto self = weak.lock()) self->beforeUnloadAnswered(leave);
                        done(leave);
                      });
}

void QBDelegate::beforeUnloadAnswered(bool leave) {
  --beforeUnloadQuestions_;
  if (goodbyeStep_ != GoodbyeStep::BeforeUnload) return;
  if (!leave) {
    // "Stay" ends the close as "Keep working" does.
    endGoodbyeStep();
    keepWorking(closeQuit_);
    return;
  }
  if (beforeUnloadQuestions_ == 0 && !goodbyeTimer_) startGoodbyeTimer(goodbyeLeft_);
}

}  // namespace qb
