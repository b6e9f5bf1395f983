// The close handshake: before the server is stopped, ask it whether it is busy, ask the person
// when it is, and tell it to save. Closing the window always ends the application.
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
  hostLog("closed");
}

void QBDelegate::checkClose(bool quit) {
  asking_ = true;
  postClosing(askBody(), settings_.askTimeout, [weak = weak(), quit](Reply reply) {
    auto self = weak.lock();
    if (!self) return;
    if (!replySaysBusy(reply)) {
      self->finishClose(quit);
      return;
    }
    self->note("close asked while busy");
    const platform::AlertSpec question = closeQuestion(*reply);

    platform::Window* window = self->window_.get();
    if (window) {
      if (window->isMiniaturized()) window->deminiaturize();
      window->makeKeyAndOrderFront();
    }
    self->platform_.activateIgnoringOtherApps();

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
      self->note("keep working");
      self->asking_ = false;
      if (quit) self->platform_.replyToApplicationShouldTerminate(false);
    };
    if (!window) {
      // Nowhere to ask: a busy server is not stopped unasked.
      answered(AlertResult{});
      return;
    }
    window->beginSheet(question, std::move(answered));
  });
}

void QBDelegate::finishClose(bool quit) {
  postClosing(emptyBody(), settings_.saveTimeout, [weak = weak(), quit](Reply reply) {
    auto self = weak.lock();
    if (!self) return;
    self->note(reply ? "closing: saved" : "closing: no answer, closing anyway");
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

}  // namespace qb
