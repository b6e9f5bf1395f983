// Dropped files: which the page gets (local regular files up to kMaxDroppedFileBytes, dropped on
// a document of the server's origin that took the drag), and who may fetch them (the server's
// origin, once).
#include "window/file_drops.h"

#include <chrono>
#include <filesystem>
#include <random>

#include "control/control_reply.h"
#include "host/logs.h"
#include "host/qb_delegate.h"

namespace qb {

namespace fs = std::filesystem;

namespace {

std::string randomHex(size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The system's own source (getrandom or /dev/urandom), read anew for each address.
  std::random_device source;
  std::string out;
  while (out.size() < digits) {
    auto bits = source();
    for (int i = 0; i < 8 && out.size() < digits; ++i, bits >>= 4) out += kHex[bits & 0xf];
  }
  return out;
}

std::int64_t lastModifiedMilliseconds(const std::string& path) {
  std::error_code error;
  auto written = fs::last_write_time(path, error);
  if (error) return 0;
  auto since1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since1970).count();
}

}  // namespace

void DroppedFiles::beginDrop() {
  ++drops_;
  std::erase_if(files_,
                [&](const auto& entry) { return drops_ - entry.second.drop >= kKeptDrops; });
}

std::string DroppedFiles::give(File file) {
  std::string url = std::string(platform::kDroppedFileScheme) + "://" + randomHex(32);
  files_[url] = Entry{std::move(file), drops_};
  return url;
}

std::optional<DroppedFiles::File> DroppedFiles::take(const std::string& url) {
  auto found = files_.find(url);
  if (found == files_.end()) return std::nullopt;
  File file = std::move(found->second.file);
  files_.erase(found);
  return file;
}

std::vector<platform::GivenFile> QBDelegate::filesForDrop(const platform::FileDrop& drop) {
  // As in a browser, a page that did not take the drag gets nothing; a file input keeps the
  // engine's drop, and an inner frame of another origin gets no files of the person's.
  std::optional<std::string> server = url_ ? originOf(*url_) : std::nullopt;
  if (!server || !drop.accepted || drop.point.kind != platform::DropPoint::Kind::Document ||
      drop.point.origin != *server) {
    return {};
  }
  droppedFiles_.beginDrop();
  std::vector<platform::GivenFile> given;
  for (const platform::DroppedItem& item : drop.items) {
    if (!item.localPath) continue;
    const std::string& path = *item.localPath;
    std::error_code error;
    // A link to a file counts as the file; folders, devices and sockets are not given.
    if (!fs::is_regular_file(fs::status(path, error)) || error) continue;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) continue;
    const std::string name = fs::path(path).filename().string();
    if (size > kMaxDroppedFileBytes) {
      hostLog("a dropped file was too large: " + name);
      continue;
    }
    platform::GivenFile file;
    file.url = droppedFiles_.give({path, item.mimeType});
    file.name = name;
    file.mimeType = item.mimeType;
    file.lastModified = lastModifiedMilliseconds(path);
    given.push_back(std::move(file));
  }
  return given;
}

std::optional<platform::DroppedFileAnswer> QBDelegate::openDroppedFile(
    const platform::DroppedFileRequest& request) {
  // A request of another origin, or with none (a navigation, an image), takes nothing, so it
  // can't spend the page's one fetch either.
  std::optional<std::string> server = url_ ? originOf(*url_) : std::nullopt;
  if (!server || request.origin != *server) return std::nullopt;
  std::optional<DroppedFiles::File> file = droppedFiles_.take(request.url);
  if (!file) return std::nullopt;
  return platform::DroppedFileAnswer{std::move(file->path), std::move(file->mimeType), *server};
}

}  // namespace qb
