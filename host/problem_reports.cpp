/*
 * Leaves the crash marker and shows the controller's failure alerts. fail logs the title, blocks
 * on a modal alert and returns, leaving the quitting to others; failWithoutHome writes no log and
 * terminates the run itself. Both set reportedProblem_, which turns the exit status to 1.
 */
#include "host/problem_reports.h"

#include <cstdio>
#include <filesystem>

#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

namespace fs = std::filesystem;

void markCrashed(const std::string& reason) {
  std::error_code ignored;
  fs::path folder = logsDir();
  std::error_code folderError;
  fs::create_directories(folder, folderError);
  // Written beside the marker and renamed over it, so the server never reads half a reason.
  fs::path marker = folder / "crashed";
  // The process id keeps two running processes from writing the same temporary file.
  fs::path temporary = folder / (".crashed-" + std::to_string(platform::processId()));
  std::error_code error =
      platform::writeFile(temporary, reason + "\n", platform::FileWrite::Replace);
  // Reusing `error` lets one branch handle a failed write and a failed rename; either way an
  // earlier marker stays as it was.
  if (!error) fs::rename(temporary, marker, error);
  if (error) {
    fs::remove(temporary, ignored);
    reportUnwritable(marker, folderError ? folderError : error);
  }
}

void QBDelegate::failWithoutHome(const std::string& sentence) {
  reportedProblem_ = true;
  homeUnusable_ = true;
  // Said once, here; the files that can't be written are not each said again.
  stopUnwritableReports();
  std::fprintf(stderr, "quillbay: %s\n", sentence.c_str());
  platform::AlertSpec alert;
  alert.messageText = kFailDefaultTitle;
  alert.informativeText = sentence;
  alert.buttons = {{"OK", ""}};
  platform().runModalAlert(alert);
  platform().terminate();
}

void QBDelegate::keepLastLines() {
  hostLog("what quillbay said last:");
  if (!lastLines_) return;
  // Each line passes through hostLog on its own, so it is scrubbed and stamped like any other.
  for (const std::string& line : *lastLines_) hostLog("  | " + line);
}

void QBDelegate::fail(const std::string& message) {
  fail(message, kFailDefaultTitle);
}

void QBDelegate::fail(const std::string& message, const std::string& title) {
  reportedProblem_ = true;
  hostLog("told the person: " + title);
  platform::AlertSpec alert;
  alert.messageText = title;
  alert.informativeText = message + kFailLogsSentence;
  alert.buttons = {{"OK", ""}, {"Open the logs folder", ""}};
  // Any answer but the second button ends here, with no folder opened.
  if (platform().runModalAlert(alert) != platform::kAlertSecondButtonReturn) return;
  std::error_code ignored;
  std::string folder = logsDir();
  fs::create_directories(folder, ignored);
  platform().openFolder(folder);
}

}  // namespace qb
