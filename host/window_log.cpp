// window.log: everything the server printed in this run, and the controller's notes.
#include <filesystem>

#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

void QBDelegate::openWindowLog() {
  std::error_code ignored;
  logPath_ = windowLogPath();
  std::filesystem::create_directories(std::filesystem::path(logPath_).parent_path(), ignored);
  // The server's output carries its access token: the file is for its owner's eyes only, and an
  // older copy's wider mode is narrowed too.
  log_ = platform::PrivateFile::createEmpty(logPath_);
}

void QBDelegate::note(const std::string& text) {
  if (!log_.isOpen()) return;
  log_.write("[window] " + text + "\n");
}

}  // namespace qb
