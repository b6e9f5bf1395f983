/*
 * Leaves a crash reason on disk and tells the person about a failure. markCrashed works alone,
 * while keepLastLines and fail also write to the host log. fail blocks in its alert before it may
 * open the logs folder.
 */
#include "host/problem_reports.h"

#include <filesystem>
#include <fstream>

#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

namespace fs = std::filesystem;

void markCrashed(const std::string& reason) {
  std::error_code ignored;
  fs::path folder = logsDir();
  fs::create_directories(folder, ignored);
  // Written beside the marker and renamed over it, so the server never reads half a reason.
  fs::path marker = folder / "crashed";
  fs::path temporary = folder / (".crashed-" + std::to_string(platform::processId()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << reason << '\n';
    // Flushing pushes buffered bytes out, so a write error shows in `out` before the rename can
    // replace the old marker.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, ignored);
      return;
    }
  }
  std::error_code renameError;
  fs::rename(temporary, marker, renameError);
  if (renameError) fs::remove(temporary, ignored);
}

void QBDelegate::keepLastLines() {
  hostLog("what quillbay said last:");
  if (!lastLines_) return;
  for (const std::string& line : *lastLines_) hostLog("  | " + line);
}

void QBDelegate::fail(const std::string& message) {
  fail(message, kFailDefaultTitle);
}

void QBDelegate::fail(const std::string& message, const std::string& title) {
  // Set before the modal alert, so exitStatus() already gives 1 while the person is still reading.
  reportedProblem_ = true;
  hostLog("told the person: " + title);
  platform::AlertSpec alert;
  alert.messageText = title;
  alert.informativeText = message + kFailLogsSentence;
  alert.buttons = {{"OK", ""}, {"Open the logs folder", ""}};
  // Any answer except the second button, "Open the logs folder", ends here.
  if (platform().runModalAlert(alert) != platform::kAlertSecondButtonReturn) return;
  std::error_code ignored;
  std::string folder = logsDir();
  fs::create_directories(folder, ignored);
  platform().openFolder(folder);
}

}  // namespace qb
