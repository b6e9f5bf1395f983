// window.log: everything the server printed in this run, and the controller's notes.
#include <filesystem>

#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

namespace {

std::string previousLogPath(const std::string& path) {
  return path + ".1";
}

}  // namespace

void QBDelegate::openWindowLog() {
  std::error_code ignored;
  logPath_ = windowLogPath();
  std::error_code folderError;
  std::filesystem::create_directories(std::filesystem::path(logPath_).parent_path(), folderError);
  // The log is of this run only, its earlier generation included.
  std::filesystem::remove(previousLogPath(logPath_), ignored);
  // The server's output carries its access token: the file is for its owner's eyes only, and an
  // older copy's wider mode is narrowed too.
  log_ = platform::PrivateFile::createEmpty(logPath_);
  if (!log_.isOpen()) reportUnwritable(logPath_, folderError ? folderError : log_.error());
}

void QBDelegate::note(const std::string& text) {
  writeWindowLog("[window] " + text + "\n");
}

void QBDelegate::writeWindowLog(const std::string& bytes) {
  if (!log_.isOpen()) return;
  // Checked before each write, so the file never passes the mark by more than one write of its
  // own size: a server's read is at most 64 KiB.
  const unsigned long long size = log_.size();
  if (size > 0 && size + bytes.size() > kWindowLogRotationSize) {
    std::error_code moved;
    std::filesystem::rename(logPath_, previousLogPath(logPath_), moved);
    // Where it can't be moved, the log goes on growing rather than losing what it holds.
    if (!moved) {
      log_ = platform::PrivateFile::createEmpty(logPath_);
      if (!log_.isOpen()) {
        reportUnwritable(logPath_, log_.error());
        return;
      }
    }
  }
  if (!log_.write(bytes)) reportUnwritable(logPath_, log_.error());
}

}  // namespace qb
