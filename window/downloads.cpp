#include "window/downloads.h"

#include <filesystem>
#include <system_error>

#include "host/logs.h"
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

std::string downloadsFolder(const std::string& home,
                            const std::optional<std::string>& desktopFolder) {
  auto normal = [](const std::string& path) {
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    return p.has_filename() || p == p.root_path() ? p : p.parent_path();
  };
  if (desktopFolder && !desktopFolder->empty() && normal(*desktopFolder) != normal(home)) {
    return *desktopFolder;
  }
  return joinPath(home, "Downloads");
}

bool isAttachment(const std::optional<std::string>& dispositionType) {
  if (!dispositionType) return false;
  const std::string& type = *dispositionType;
  const std::size_t begin = type.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  const std::size_t end = type.find_last_not_of(" \t") + 1;
  constexpr std::string_view kAttachment = "attachment";
  std::string_view word = std::string_view(type).substr(begin, end - begin);
  return word.size() == kAttachment.size() && startsWithIgnoringAsciiCase(word, kAttachment);
}

std::string downloadLogName(const std::string& destination, const std::string& url) {
  if (!destination.empty()) return lastPathComponent(destination);
  return safeDownloadName(url.substr(0, url.find_first_of("?#")));
}

bool pathEntryExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool QBDelegate::mayDownloadFromContextMenu(const std::string& url) {
  return isOurs(url);
}

std::string QBDelegate::decideDownloadDestination(const std::optional<std::string>& suggested) {
  const std::string folder =
      downloadsFolder(platform::homeDirectory(), platform_.desktopDownloadFolder());
  // Made when a download first needs it. A folder that can't be made fails the download in the
  // engine, whose failure is logged with the engine's own words.
  platform::makeDirectories(folder, 0755);
  // A name handed to an earlier download of this run is taken even before its file exists: the
  // web engine deletes an existing file when a download fails on it, and two downloads given
  // one name would overwrite each other.
  std::string path = downloadDestination(folder, suggested, [this](const std::string& p) {
    return handedOutDownloads_.count(p) > 0 || pathEntryExists(p);
  });
  handedOutDownloads_.insert(path);
  return path;
}

void QBDelegate::downloadDidFinish() {}

void QBDelegate::downloadDidFail(const platform::DownloadFailure& failure) {
  // The engine removed what it wrote: the name is free again.
  if (!failure.destination.empty()) handedOutDownloads_.erase(failure.destination);
  if (failure.cancelledByHost) return;
  hostLog("download failed: " + downloadLogName(failure.destination, failure.url) + ": " +
          failure.message);
}

}  // namespace qb
