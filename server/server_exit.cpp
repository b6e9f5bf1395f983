// The end of the server: reporting an end the host did not ask for, and stopping it on the way out.
#include <filesystem>
#include <string>

#include "host/logs.h"
#include "host/problem_reports.h"
#include "host/qb_delegate.h"
#include "platform/termination_text.h"

namespace qb {

namespace {

constexpr const char* kStoppedOnStart =
    "quillbay stopped before it was ready. Try opening it again. If it keeps happening, open "
    "the logs folder and send its files to the people who make quillbay.";
constexpr const char* kStoppedUnexpectedly =
    "Your work up to the last step is kept. Open quillbay again: it will offer to send a "
    "problem report so this can be fixed.";

}  // namespace

void QBDelegate::stopWaiting() {
  if (waitTimer_) waitTimer_->invalidate();
  waitTimer_.reset();
  addressWatch_.reset();
}

void QBDelegate::serverStopped() {
  // One report per failure: a report already on screen (its alert runs a nested loop) is it.
  if (quitting_ || !task_ || reportedProblem_) return;
  const std::optional<platform::Termination> end = task_->termination();
  if (!end) return;
  // A close road under way is over: nothing of it is taken up again.
  carryOut(closeRoad_.serverEnded());
  const bool clean = end->reason == platform::Termination::Reason::Exit && end->status == 0;
  const std::string status = std::to_string(end->status);

  hostLog("quillbay's Python stopped by itself: " + platform::describeEnd(*end) +
          (url_ ? "" : " (before it was ready)"));
  if (!url_) {
    // The wait ends with the server: no tick or late address file may report again.
    stopWaiting();
    keepLastLines();
    markCrashed("host: stopped on start, code " + status);
    fail(kStoppedOnStart);
  } else if (!clean) {
    markCrashed("host: stopped, code " + status);
    fail(kStoppedUnexpectedly, "quillbay stopped unexpectedly");
  }
  platform_.terminate();
}

void QBDelegate::guardEnded(const platform::Termination& end) {
  hostLog("quillbay's guard ended: " + platform::describeEnd(end));
  if (quitting_ || reportedProblem_) return;
  // The server is being stopped on its own road now; the wait for it, and any close road, is over.
  stopWaiting();
  carryOut(closeRoad_.serverEnded());
  markCrashed("host: guard ended, code " + std::to_string(end.status));
  if (!url_) {
    keepLastLines();
    fail(kStoppedOnStart);
  } else {
    fail(kStoppedUnexpectedly, "quillbay stopped unexpectedly");
  }
  platform_.terminate();
}

bool QBDelegate::serverUp() const {
  return url_ && task_ && task_->isRunning() && !quitting_;
}

void QBDelegate::stopServer() {
  quitting_ = true;
  addressWatch_.reset();
  if (window_) window_->saveFrameUsingName(kFrameAutosaveName);
  if (!urlFile_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(urlFile_, ignored);
  }
  if (!task_ || !task_->isRunning()) return;
  // Removed before the request, so the end that follows is not reported as a crash.
  task_->clearTerminationHandler();
  // The guard carries these out on the server's whole process group, and finishes the road with
  // a kill once the host has gone.
  task_->requestStop(platform::StopRequest::Interrupt);
  if (!task_->waitForExit(settings_.stopLimits().hostStop())) task_->terminate();
}

}  // namespace qb
