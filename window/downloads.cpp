#include "window/downloads.h"

#include <filesystem>
#include <system_error>

#include "host/qb_delegate.h"
#include "host/text.h"

namespace qb {
namespace {

std::string lastPathComponent(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
  std::size_t slash = path.rfind('/', end);
  std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

}  // namespace

FileNameParts splitPathExtension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string safeDownloadName(const std::optional<std::string>& suggested) {
  std::string name = lastPathComponent(suggested.value_or(""));
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  if (name.empty() || name.front() == '.') name = "download" + name;
  return name;
}

std::string downloadDestination(const std::string& folder,
                                const std::optional<std::string>& suggested,
                                const std::function<bool(const std::string& path)>& isTaken) {
  std::string name = safeDownloadName(suggested);
  std::string path = joinPath(folder, name);
  if (!isTaken(path)) return path;
  FileNameParts parts = splitPathExtension(name);
  for (unsigned long n = 2;; ++n) {
    std::string variant = parts.base + " " + std::to_string(n);
    if (!parts.extension.empty()) variant += "." + parts.extension;
    path = joinPath(folder, variant);
    if (!isTaken(path)) return path;
  }
}

std::string downloadsFolder() {
  return joinPath(platform::homeDirectory(), "Downloads");
}

bool pathEntryExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool QBDelegate::mayDownloadFromContextMenu(const std::string& url) {
  return isOurs(url);
}

std::string QBDelegate::decideDownloadDestination(const std::optional<std::string>& suggested) {
  // A name handed to an earlier download of this run is taken even before its file exists: the
  // web engine deletes an existing file when a download fails on it, and two downloads given
  // one name would overwrite each other.
  std::string path =
      downloadDestination(downloadsFolder(), suggested, [this](const std::string& p) {
        return handedOutDownloads_.count(p) > 0 || pathEntryExists(p);
      });
  handedOutDownloads_.insert(path);
  return path;
}

void QBDelegate::downloadDidFinish() {}

}  // namespace qb
