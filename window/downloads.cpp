/*
 * Decides which downloads may start, picks a free file name for each, and shows their progress and
 * outcome in the window's bar. An admitted download enters downloads_ in downloadShouldStart, gets
 * its path and size in decideDownloadDestination, and leaves when it finishes, fails or is
 * cancelled by the quit. downloadEnded then lists an outcome in endedDownloads_, and showDownloads
 * rebuilds the bar from both lists, so a change to either has to be followed by a call to it.
 * Callbacks given to the window and the main loop hold the delegate weakly and do nothing once it
 * is gone.
 */
#include "window/downloads.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "host/text.h"
#include "host/utf8.h"
#include "window/url_parts.h"

namespace qb {
namespace {

// Trailing slashes are skipped first: "a/b//" gives "b". A path of slashes alone gives "/", and an
// empty one stays empty.
std::string lastPathComponent(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
  std::size_t slash = path.rfind('/', end);
  std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

}  // namespace

// Splits at the last dot, so "a.tar.gz" gives "a.tar" and "gz". A leading dot starts no extension:
// ".profile" stays whole. The name ".." needs its own test because its last dot is not at the
// start.
FileNameParts splitPathExtension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Keeps only the last component, so "../../x" becomes "x" and the file can't land outside the
// folder. A name of slashes alone arrives here as "/" and becomes "-".
std::string safeDownloadName(const std::optional<std::string>& suggested) {
  std::string name = lastPathComponent(suggested.value_or(""));
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  // Covers the empty name, hidden files and "..": ".profile" becomes "download.profile", and no
  // name at all becomes "download".
  if (name.empty() || name.front() == '.') name = "download" + name;
  return name;
}

// The number goes before the extension: "report.pdf" with 2 gives "report 2.pdf", and 0 means no
// number. The limit is in bytes and leaves room for the temporary suffix, since the engine's
// unfinished file must fit the file system too. When the name is too long the base is cut first
// and the extension only if that can't be enough.
std::string fittedDownloadName(const std::string& name, unsigned long number) {
  const std::size_t limit = kFileNameLimit - std::string_view(kDownloadTemporarySuffix).size();
  if (number == 0 && name.size() <= limit) return name;
  const FileNameParts parts = splitPathExtension(name);
  const std::string numbered = number ? " " + std::to_string(number) : std::string();
  std::string dotExtension = parts.extension.empty() ? std::string() : "." + parts.extension;
  std::string_view base = parts.base;  // never empty
  if (base.size() + numbered.size() + dotExtension.size() > limit) {
    // At least one byte, even where the text does not start with a valid character, so the base
    // never becomes empty.
    const std::size_t firstCharacter = std::max<std::size_t>(1, readUtf8Character(base).length);
    if (numbered.size() + dotExtension.size() + firstCharacter <= limit) {
      // The check above guarantees that this subtraction of unsigned sizes can't wrap. The cut
      // falls between characters, so no half of a UTF-8 sequence is left at the end.
      base = prefixOfUtf8Bytes(base, limit - numbered.size() - dotExtension.size());
    } else {
      base = base.substr(0, firstCharacter);
      dotExtension =
          std::string(prefixOfUtf8Bytes(dotExtension, limit - numbered.size() - base.size()));
      // If only the dot of the extension still fits, it is dropped so that the name does not end
      // in a bare dot.
      if (dotExtension == ".") dotExtension.clear();
    }
  }
  return std::string(base) + numbered + dotExtension;
}

// Tries the plain name, then numbers from 2: "a.pdf", "a 2.pdf", "a 3.pdf". A name is free only if
// its temporary name is free as well. The search has no upper bound and ends when isTaken denies
// both.
std::string downloadDestination(const std::string& folder,
                                const std::optional<std::string>& suggested,
                                const std::function<bool(const std::string& path)>& isTaken) {
  const std::string name = safeDownloadName(suggested);
  auto isFree = [&](const std::string& path) {
    return !isTaken(path) && !isTaken(path + kDownloadTemporarySuffix);
  };
  std::string path = joinPath(folder, fittedDownloadName(name, 0));
  if (isFree(path)) return path;
  for (unsigned long n = 2;; ++n) {
    path = joinPath(folder, fittedDownloadName(name, n));
    if (isFree(path)) return path;
  }
}

// A desktop folder that is the home directory itself counts as not set, and "Downloads" below the
// home is used.
std::string downloadsFolder(const std::string& home,
                            const std::optional<std::string>& desktopFolder) {
  auto normal = [](const std::string& path) {
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    // A trailing slash leaves a path without a file name, so "/home/u/" is taken back to "/home/u"
    // and compares equal to it. The comparison is by text alone; symbolic links are not followed.
    return p.has_filename() || p == p.root_path() ? p : p.parent_path();
  };
  if (desktopFolder && !desktopFolder->empty() && normal(*desktopFolder) != normal(home)) {
    return *desktopFolder;
  }
  return joinPath(home, "Downloads");
}

// Expects the bare type, without parameters: the length must match too, so "attachment;
// filename=x" is not accepted, while " Attachment " is.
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

// The order of the tests matters: what the person asked for passes first and is not counted, and
// allowed_ lifts only the burst limit, not the rule on origins.
DownloadAdmission::Verdict DownloadAdmission::decide(bool fromServer, bool byThePerson) {
  if (byThePerson) return Verdict::Admitted;
  if (!fromServer) return Verdict::NotFromTheServer;
  if (allowed_) return Verdict::Admitted;
  const auto now = clock_();
  while (!recent_.empty() && now - recent_.front() >= kBurstWindow) recent_.pop_front();
  // A refused download is not recorded, so a page that keeps trying does not prolong its own wait:
  // room returns as the admitted ones pass out of the window.
  if (recent_.size() >= kPerBurstWindow) return Verdict::TooManyAtOnce;
  recent_.push_back(now);
  return Verdict::Admitted;
}

// Leaves out path and query, so refusals are grouped and logged by origin. A blob: address is
// reduced to the address inside it, one without a host gives the scheme alone, as "data:", and one
// without a scheme gives "?".
std::string downloadOrigin(const std::string& url) {
  UrlParts parts = parseUrlParts(url);
  if (parts.scheme == "blob") return downloadOrigin(url.substr(5));
  if (!parts.scheme) return "?";
  std::string origin = *parts.scheme + ":";
  if (!parts.host) return origin;
  origin += "//" + *parts.host;
  if (parts.port) origin += ":" + std::to_string(*parts.port);
  return origin;
}

// Looks at the entry itself and not at what it points to, so a symbolic link with a missing target
// still counts as taken.
bool pathEntryExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool QBDelegate::mayDownloadFromContextMenu(const std::string& url) {
  return isOurs(url);
}

bool QBDelegate::isServerAddress(const std::string& url) const {
  UrlParts parts = parseUrlParts(url);
  // A blob: address carries the origin of the frame that made it.
  if (parts.scheme == "blob") return isServerAddress(url.substr(5));
  return parts.scheme == "http" && isOurs(url);
}

// Only an admitted download gets an entry in downloads_; later events look it up by id.
bool QBDelegate::downloadShouldStart(const platform::DownloadStart& start) {
  switch (downloadAdmission_.decide(isServerAddress(start.url), start.byThePerson)) {
    case DownloadAdmission::Verdict::Admitted:
      downloads_[start.id].url = start.url;
      return true;
    case DownloadAdmission::Verdict::NotFromTheServer: {
      const std::string origin = downloadOrigin(start.url);
      // insert reports whether the origin is new, so each is logged once until pageLoaded clears
      // the set.
      if (refusedDownloadOrigins_.insert(origin).second) {
        hostLog("downloads from " + origin + " refused");
      }
      return false;
    }
    case DownloadAdmission::Verdict::TooManyAtOnce:
      // Only the first refusal of a burst is logged; the count goes on rising for the text of the
      // bar.
      if (burstRefused_++ == 0) hostLog("downloads refused: too many at once");
      showDownloadBurstBar();
      return false;
  }
  return false;
}

// Refuses a download that can't fit before it gets a name. With 300 MB announced and another
// download at 200 of 500 MB, 600 MB must be free. Downloads of unknown size add nothing to the
// sum.
std::string QBDelegate::decideDownloadDestination(const platform::DownloadResponse& response) {
  const std::string folder =
      downloadsFolder(platform::homeDirectory(), platform_.desktopDownloadFolder());
  // Made when a download first needs it. A folder that can't be made fails the download in the
  // engine, whose failure is logged with the engine's own words.
  platform::makeDirectories(folder, 0755);
  // What the running downloads still have to write is spoken for already.
  if (response.length) {
    std::uint64_t needed = *response.length;
    for (const auto& [id, running] : downloads_) {
      // The comparison also keeps the unsigned subtraction from wrapping when more has arrived
      // than was announced.
      if (id != response.id && running.total && *running.total > running.received) {
        needed += *running.total - running.received;
      }
    }
    std::optional<std::uint64_t> free = platform_.freeSpace(folder);
    // If the free space can't be found out, the download goes ahead.
    if (free && *free < needed) {
      const std::string name = fittedDownloadName(safeDownloadName(response.suggested), 0);
      // Removed before downloadEnded, which redraws the bar and would otherwise still show it as
      // running.
      downloads_.erase(response.id);
      hostLog("download failed: " + name + ": not enough free space");
      downloadEnded(name, std::string("not enough free space"));
      return "";
    }
  }
  std::string path = decideDownloadDestination(response.suggested);
  RunningDownload& running = downloads_[response.id];
  running.destination = path;
  running.total = response.length;
  showDownloads();
  return path;
}

std::string QBDelegate::decideDownloadDestination(const std::optional<std::string>& suggested) {
  const std::string folder =
      downloadsFolder(platform::homeDirectory(), platform_.desktopDownloadFolder());
  platform::makeDirectories(folder, 0755);
  // A name handed to an earlier download of this run is taken even before its file exists: the
  // web engine deletes an existing file when a download fails on it, and two downloads given
  // one name would overwrite each other. Its temporary name is the engine's too.
  std::string path = downloadDestination(folder, suggested, [this](const std::string& p) {
    return handedOutDownloads_.count(p) > 0 || pathEntryExists(p);
  });
  // Both names stay reserved after a successful finish, so a file deleted meanwhile does not free
  // its name; downloadDidFail releases them.
  handedOutDownloads_.insert(path);
  handedOutDownloads_.insert(path + kDownloadTemporarySuffix);
  return path;
}

void QBDelegate::downloadProgressed(platform::DownloadId id, std::uint64_t received,
                                    std::optional<std::uint64_t> total) {
  auto found = downloads_.find(id);
  // Progress may arrive for a download already taken out of the list, for example by the quit; it
  // must not create a new entry.
  if (found == downloads_.end()) return;
  found->second.received = received;
  // An event without a total keeps the size learned earlier.
  if (total) found->second.total = total;
  showDownloads();
}

void QBDelegate::downloadDidFinish(platform::DownloadId id) {
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return;
  // Copied, because the erase on the next line destroys the entry that holds it.
  const std::string destination = found->second.destination;
  downloads_.erase(found);
  downloadEnded(downloadLogName(destination, ""), std::nullopt, destination);
}

void QBDelegate::downloadDidFail(const platform::DownloadFailure& failure) {
  downloads_.erase(failure.id);
  // The engine removed what it wrote: the names are free again.
  if (!failure.destination.empty()) {
    handedOutDownloads_.erase(failure.destination);
    handedOutDownloads_.erase(failure.destination + kDownloadTemporarySuffix);
  }
  // A cancel is no failure to report: the row goes away, with no log line, ended row or
  // notification.
  if (failure.cancelledByHost) {
    showDownloads();
    return;
  }
  const std::string name = downloadLogName(failure.destination, failure.url);
  hostLog("download failed: " + name + ": " + failure.message);
  downloadEnded(name, failure.message);
}

// Called after burstRefused_ was raised, so the number shown is at least 1. Each further refusal
// shows the bar again with the new count.
void QBDelegate::showDownloadBurstBar() {
  if (!window_) return;
  platform::PageBarContent bar;
  bar.message = "quillbay's page tried to download " + std::to_string(burstRefused_) +
                (burstRefused_ == 1 ? " more file" : " more files") + ". They were not saved.";
  bar.buttons = {{"Allow Downloads", ""}};
  bar.closable = true;
  window_->showDownloadsRefusedBar(bar, [weak = weak()](size_t button) {
    auto self = weak.lock();
    if (!self) return;
    if (button == 0) {
      self->allowPageDownloads();
    } else {
      // Closing the bar does not lift the limit. With the count back at zero, the next refusal is
      // logged and brings the bar back, counting from 1.
      self->burstRefused_ = 0;
      if (self->window_) self->window_->hideDownloadsRefusedBar();
    }
  });
}

void QBDelegate::allowPageDownloads() {
  downloadAdmission_.allowUntilNextLoad();
  burstRefused_ = 0;
  if (window_) window_->hideDownloadsRefusedBar();
}

// Ends all that was remembered about the previous page: the admission's state, the origins already
// logged and the bar with its count.
void QBDelegate::pageLoaded() {
  downloadAdmission_.pageLoaded();
  refusedDownloadOrigins_.clear();
  burstRefused_ = 0;
  if (window_) window_->hideDownloadsRefusedBar();
}

void QBDelegate::mainFrameCommitted(const std::string& url, bool byThePage) {
  // A commit made by the page itself does not count, or a page that keeps reloading itself would
  // reset its own limit each time.
  if (!byThePage && isServerAddress(url)) pageLoaded();
}

void QBDelegate::askAboutDownloads() {
  const size_t count = downloads_.size();
  if (!window_) {
    // Nowhere to ask: the downloads go on, as "Keep Downloading".
    carryOut(closeRoad_.downloadsAnswered(closeRoad_.step(), true));
    return;
  }
  platform::AlertSpec question;
  question.messageText = "quillbay is still downloading " + std::to_string(count) +
                         (count == 1 ? " file." : " files.");
  question.buttons = {{"Keep Downloading", "\x1b"}, {"Quit Anyway", ""}};
  // The step is kept from the moment of asking, so that the answer can be told apart from a later
  // state of the close. The hold lives as long as the callback and marks the wait as the person's
  // time.
  downloadsQuestionSheet_ = window_->beginSheet(
      question, [weak = weak(), step = closeRoad_.step(),
                 hold = holdForThePerson()](const platform::AlertResult& result) {
        auto self = weak.lock();
        if (!self) return;
        self->downloadsQuestionSheet_ = 0;
        // Only "Quit Anyway" ends the downloads; any other way of closing the sheet keeps them.
        const bool keep = result.response != platform::kAlertSecondButtonReturn;
        // An answer to a question that the close has already moved past must not cancel anything.
        if (!keep && step == self->closeRoad_.step()) self->cancelDownloadsForQuit();
        self->carryOut(self->closeRoad_.downloadsAnswered(step, keep));
      });
}

void QBDelegate::cancelDownloadsForQuit() {
  // The list is emptied before any cancel is sent, so a report that comes back during the loop
  // finds no entry and can't disturb the iteration. The clear is needed because a moved-from
  // container is not guaranteed to be empty.
  const auto running = std::move(downloads_);
  downloads_.clear();
  for (const auto& [id, download] : running) {
    hostLog("download cancelled by the quit: " +
            downloadLogName(download.destination, download.url));
    if (web_) web_->cancelDownload(id);
    // The engine removes what it wrote when its cancel arrives; the quit may come first.
    if (!download.destination.empty()) {
      std::error_code error;
      std::filesystem::remove(download.destination + kDownloadTemporarySuffix, error);
    }
  }
  showDownloads();
}

namespace {

// "812 bytes", "1.2 MB": decimal units with one decimal, as file managers show them.
std::string sizeText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // Moves on at 999.95 and not at 1000, since one decimal would round up to "1000.0 kB": 999,960
  // bytes become "1.0 MB". The last unit has no successor, so its values may pass 1000.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace

std::string downloadSizesText(std::uint64_t received, std::optional<std::uint64_t> total) {
  return total ? sizeText(received) + " of " + sizeText(*total) : sizeText(received);
}

// Builds the bar anew from the current state: one row for all running downloads together, then one
// for each ended one. downloadsBarEvent turns row numbers back into downloads by this same order,
// so the two must change together.
void QBDelegate::showDownloads() {
  if (!window_) return;
  platform::DownloadsBarContent bar;
  if (!downloads_.empty()) {
    platform::DownloadsBarContent::Row row;
    row.running = true;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool known = true;
    for (const auto& [id, download] : downloads_) {
      received += download.received;
      if (download.total) {
        total += *download.total;
      } else {
        // One unknown size makes the sum meaningless, so then only the received bytes are shown,
        // without progress.
        known = false;
      }
    }
    if (downloads_.size() == 1) {
      const RunningDownload& only = downloads_.begin()->second;
      row.text = downloadLogName(only.destination, only.url);
      // Only a single download gets the button; the shared row of several could not say which one
      // is meant.
      row.buttons = {{"Cancel", ""}};
    } else {
      row.text = std::to_string(downloads_.size()) + " downloads";
    }
    row.sizes = downloadSizesText(received, known ? std::optional(total) : std::nullopt);
    // An announced size of zero would divide by zero, and more bytes than announced would pass the
    // end of the bar. 50 of 200 bytes give 0.25.
    if (known && total > 0) row.progress = std::min(1.0, double(received) / double(total));
    bar.rows.push_back(row);
  }
  for (const EndedDownload& ended : endedDownloads_) {
    platform::DownloadsBarContent::Row row;
    row.closable = true;
    if (ended.failure) {
      row.text = ended.name + " couldn't be downloaded: " + *ended.failure + ".";
    } else {
      row.text = ended.name + " downloaded";
      // When present, "Open" is button 0 and "Show in Folder" button 1; without it "Show in
      // Folder" is button 0. downloadsBarEvent relies on this.
      if (ended.mayOpen) row.buttons.push_back({"Open", ""});
      row.buttons.push_back({"Show in Folder", ""});
    }
    bar.rows.push_back(row);
    bar.ended = true;
  }
  if (bar.rows.empty()) {
    if (downloadsBarShown_) window_->hideDownloadsBar();
    downloadsBarShown_ = false;
    // Cleared with the bar, so that a hold without a matching release does not stop the timers of
    // later rows.
    downloadsBarHeld_ = false;
    return;
  }
  downloadsBarShown_ = true;
  window_->showDownloadsBar(bar, [weak = weak()](const platform::DownloadsBarEvent& event) {
    if (auto self = weak.lock()) self->downloadsBarEvent(event);
  });
}

void QBDelegate::downloadsBarEvent(const platform::DownloadsBarEvent& event) {
  using Kind = platform::DownloadsBarEvent::Kind;
  const size_t first = downloads_.empty() ? 0 : 1;  // the running row comes first
  switch (event.kind) {
    case Kind::Pressed:
      if (event.row < first) {
        if (downloads_.size() == 1 && web_) web_->cancelDownload(downloads_.begin()->first);
      } else if (event.row - first < endedDownloads_.size()) {
        const EndedDownload& ended = endedDownloads_[event.row - first];
        // mayOpen has to be asked again here, because button 0 shows the folder when "Open" was
        // left out.
        const bool open = ended.mayOpen && event.button == 0;
        if (open) {
          platform_.openFile(ended.destination);
        } else if (!ended.failure) {
          platform_.showFileInFolder(ended.destination);
        }
      }
      return;
    case Kind::Closed:
      if (event.row >= first && event.row - first < endedDownloads_.size()) {
        forgetEndedDownload(endedDownloads_[event.row - first].key);
      }
      return;
    case Kind::Escape:
      // Escape closes an ended bar; one with a download still running stays.
      if (downloads_.empty() && !endedDownloads_.empty()) {
        endedDownloads_.clear();
        showDownloads();
      }
      return;
    case Kind::Held:
      downloadsBarHeld_ = true;
      // While the bar is held no finished row may vanish, so the timers are dropped and not merely
      // paused.
      for (EndedDownload& ended : endedDownloads_) ended.timer.reset();
      return;
    case Kind::Released:
      downloadsBarHeld_ = false;
      // Their time starts again from the moment the bar is let go.
      for (EndedDownload& ended : endedDownloads_) startEndedTimer(ended);
      return;
  }
}

void QBDelegate::startEndedTimer(EndedDownload& ended) {
  ended.timer.reset();
  // A failure gets no timer: its row stays until it is closed or pushed out by newer ones. While
  // the bar is held none is started either; the release does that.
  if (ended.failure || downloadsBarHeld_) return;
  // A repeating timer that serves once: its first run removes the row, and the timer goes with it.
  // The callback keeps the key and not a reference, since entries move when others are erased.
  ended.timer = platform_.mainLoop().scheduleRepeating(settings_.downloadEndedShown,
                                                       [weak = weak(), key = ended.key] {
                                                         if (auto self = weak.lock())
                                                           self->forgetEndedDownload(key);
                                                       });
}

void QBDelegate::forgetEndedDownload(unsigned key) {
  std::erase_if(endedDownloads_, [key](const EndedDownload& ended) { return ended.key == key; });
  showDownloads();
}

void QBDelegate::downloadEnded(const std::string& name, const std::optional<std::string>& failure,
                               const std::string& destination) {
  EndedDownload ended;
  ended.key = ++endedDownloadKeys_;
  ended.name = name;
  ended.failure = failure;
  ended.destination = destination;
  // A failure is tested first, so the platform is not asked about a file that was not saved. A
  // file that would run gets no "Open" button.
  ended.mayOpen = !failure && !platform_.fileWouldRun(destination);
  // A few at most stay listed: a page's hundred quick downloads do not make a hundred rows.
  if (endedDownloads_.size() >= 5) endedDownloads_.erase(endedDownloads_.begin());
  endedDownloads_.push_back(std::move(ended));
  startEndedTimer(endedDownloads_.back());
  showDownloads();
  // The notification is for a person looking elsewhere; with the window in front the bar is
  // enough.
  if (!window_ || window_->isKeyWindow()) return;
  platform::DesktopNotification notification;
  // The entry added above is still the last one, so its key gives each download a notification of
  // its own.
  notification.id = "download-" + std::to_string(endedDownloads_.back().key);
  notification.title = failure ? name + " couldn't be downloaded" : name + " downloaded";
  if (failure) notification.body = *failure + ".";
  if (!failure) notification.buttons.push_back({"Show in Folder", "show-in-folder"});
  // The destination is copied into the callback, since the row may be long gone when the person
  // presses the button. Any action but the folder button brings the window forward.
  showNotification(notification, [weak = weak(), destination](const std::string& action) {
    auto self = weak.lock();
    if (!self) return;
    if (action == "show-in-folder") {
      self->platform_.showFileInFolder(destination);
    } else {
      self->bringWindowForward();
    }
  });
}

}  // namespace qb
