// The end of the server: reporting an end the host did not ask for, and stopping it on the way out.
#include <csignal>
#include <filesystem>
#include <string>

#include "host/logs.h"
#include "host/problem_reports.h"
#include "host/qb_delegate.h"

namespace qb {

void QBDelegate::serverStopped() {
  if (quitting_ || !task_) return;
  const std::optional<platform::Termination> end = task_->termination();
  if (!end) return;
  const bool bySignal = end->reason == platform::Termination::Reason::UncaughtSignal;
  const std::string status = std::to_string(end->status);

  hostLog(std::string("quillbay's Python stopped by itself: ") +
          (bySignal ? "signal" : "exit code") + " " + status +
          (url_ ? "" : " (before it was ready)"));
  if (!url_) {
    keepLastLines();
    markCrashed("host: stopped on start, code " + status);
    fail(
        "quillbay stopped before it was ready. Try opening it again. If it keeps happening, open "
        "the logs folder and send its files to the people who make quillbay.");
  } else if (end->status != 0 || bySignal) {
    markCrashed("host: stopped, code " + status);
    fail(
        "Your work up to the last step is kept. Open quillbay again: it will offer to send a "
        "problem report so this can be fixed.",
        "quillbay stopped unexpectedly");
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
  // Removed before the signal, so the end that follows is not reported as a crash.
  task_->clearTerminationHandler();
  // The guard sends these to the server's whole process group, and finishes the road with
  // SIGKILL once the host has gone.
  task_->sendSignal(SIGINT);
  if (!task_->waitForExit(settings_.stopWait)) task_->terminate();
}

}  // namespace qb
