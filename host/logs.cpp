/*
 * Builds the log paths and appends scrubbed, time-stamped lines to host.log. The overloads without
 * a home or user fetch them from the platform and pass them on. When a line can't be written,
 * hostLog hands the path to reportUnwritable, which consults a process-wide flag and a set of
 * paths already reported.
 */
#include "host/logs.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/system.h"

namespace qb {

namespace fs = std::filesystem;

namespace {

bool unwritableReportsStopped = false;

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` would match at every position and insert `to` without end.
  if (from.empty()) return;
  // The search resumes after the inserted text: with user "name", "[name]" goes in at 0 and the
  // search goes on from 6, past the "name" inside it.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string localTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Same 19-character width as a real stamp, so the lines still align.
  if (!localtime_r(&now, &local)) return "0000-00-00 00:00:00";
  char text[32];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace

std::string logsDir() {
  return logsDir(platform::homeDirectory());
}

std::string logsDir(const std::string& home) {
  auto dataDir = platform::environmentVariable("HEARTHNEST_DATA_DIR");
  fs::path base =
      dataDir && !dataDir->empty() ? fs::path(*dataDir) : fs::path(home) / ".hearthnest";
  return (base / "logs").string();
}

std::string windowLogPath() {
  return windowLogPath(platform::homeDirectory());
}

std::string windowLogPath(const std::string& home) {
  return (fs::path(home) / "Library" / "Logs" / "quillbay" / "window.log").string();
}

std::string scrubbed(const std::string& message, const std::string& home, const std::string& user) {
  std::string text = message;
  // The home goes first, as its path often holds the user name: replacing "alice" first would turn
  // "/home/alice" into "/home/[name]", which no longer matches.
  replaceAll(text, home, "~");
  if (user.size() >= 3) replaceAll(text, user, "[name]");
  return text;
}

void hostLog(const std::string& message) {
  hostLog(message, platform::homeDirectory(), platform::userName());
}

void reportUnwritable(const std::string& path, const std::error_code& error) {
  static std::set<std::string> reported;
  // Inserting is also the test: `second` is false for a path already in the set.
  if (unwritableReportsStopped || !reported.insert(path).second) return;
  std::fprintf(stderr, "quillbay: can't write %s: %s\n", path.c_str(), error.message().c_str());
}

void stopUnwritableReports() {
  unwritableReportsStopped = true;
}

// `home` and `user` only steer the scrubbing; the folder still comes from logsDir().
void hostLog(const std::string& message, const std::string& home, const std::string& user) {
  std::error_code ignored;
  fs::path folder = logsDir();
  fs::path path = folder / "host.log";
  std::error_code folderError;
  fs::create_directories(folder, folderError);

  std::error_code sizeError;
  auto size = fs::file_size(path, sizeError);
  // A missing file gives sizeError and skips this. The size is tested before the append, so the
  // file can end up over the limit by one line.
  if (!sizeError && size > kHostLogRotationSize) {
    fs::path previous = path.string() + ".1";
    fs::remove(previous, ignored);
    fs::rename(path, previous, ignored);
  }

  std::string line = localTimeStamp() + " [mac app] " + scrubbed(message, home, user) + "\n";
  if (std::error_code error = platform::writeFile(path, line, platform::FileWrite::Append)) {
    // A folder that could not be made says more than the open that failed in it.
    reportUnwritable(path, folderError ? folderError : error);
  }
}

}  // namespace qb
