#include "host/home_folder.h"

#include <filesystem>
#include <system_error>

#include "host/logs.h"
#include "platform/system.h"
#include "server/server_contract.h"

namespace qb {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoHome =
    "quillbay needs a home folder: HOME is not set and the system names none.";
constexpr const char* kNeedsWritable = "quillbay needs a home folder it can write to: ";

bool isFolder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

bool isWithin(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// The nearest folder on the way to `path` that exists (`path` itself included).
fs::path nearestExisting(fs::path path) {
  std::error_code ignored;
  while (!fs::exists(path, ignored) && path.has_relative_path()) path = path.parent_path();
  return path;
}

// Why `folder`, made where it was missing, can't take files: said of the nearest folder on its
// way that exists, where the way is blocked.
std::optional<std::string> folderProblem(const fs::path& folder, const fs::path& home) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (!made && isFolder(folder)) {
    if (std::error_code error = platform::folderWritable(folder)) {
      return kNeedsWritable + folder.string() + " can't be written: " + error.message() + ".";
    }
    return std::nullopt;
  }
  fs::path blocked = nearestExisting(folder);
  // A home that is missing and can't be made is said of itself, not of a folder above it.
  if (isWithin(folder, home) && isWithin(home, blocked)) blocked = home;
  std::error_code ignored;
  if (fs::exists(blocked, ignored) && !isFolder(blocked)) {
    return kNeedsWritable + blocked.string() + " is not a folder.";
  }
  const std::string reason = made ? made.message() : "Not a directory";
  return kNeedsWritable + blocked.string() + " can't be written: " + reason + ".";
}

}  // namespace

std::optional<std::string> homeFolderProblem() {
  return homeFolderProblem(platform::environmentVariable("HOME"), platform::passwordDatabaseHome());
}

std::optional<std::string> homeFolderProblem(const std::optional<std::string>& homeVariable,
                                             const std::optional<std::string>& systemHome) {
  std::string home;
  if (homeVariable && !homeVariable->empty()) {
    home = *homeVariable;
  } else if (systemHome && isFolder(*systemHome)) {
    // A start with no HOME at all (env -i, some service managers) has the system's.
    home = *systemHome;
  } else {
    return kNoHome;
  }
  std::error_code ignored;
  if (fs::exists(home, ignored) && !isFolder(home)) {
    return kNeedsWritable + home + " is not a folder.";
  }
  // Made in the order and by the rules of the start, so the check leaves them as it would: the
  // window folder last, 0700 for each folder it makes.
  for (const fs::path& folder :
       {fs::path(logsDir(home)), fs::path(windowLogPath(home)).parent_path()}) {
    if (auto problem = folderProblem(folder, home)) return problem;
  }
  platform::makePrivateDirectory(windowFolder(home), kWindowFolderMode);
  if (auto problem = folderProblem(windowFolder(home), home)) return problem;
  return std::nullopt;
}

}  // namespace qb
