/*
 * Plays a desktop without a screen: the window, its sheets, the page and the notifications are
 * records in memory, and the simulate, answer and press methods act as the person, the page or the
 * engine. Page requests go straight to the delegate, while load commits, sheet answers and button
 * presses are posted to the GLib loop, so they arrive once run(), runUntil() or runFor() turns it.
 * The platform owns the loop and points at the current window; window and page reach the delegate
 * through the platform. Child processes, HTTP requests, saved frames and download files are real.
 */
#include "platform/headless/headless_platform.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/glib/callback_guard.h"
#include "platform/glib/child_process.h"
#include "platform/glib/frame_store.h"
#include "platform/glib/http.h"
#include "platform/glib/main_loop.h"
#include "platform/glib/owned.h"
#include "platform/glib/user_folders.h"

namespace qb::platform::headless {

namespace {

// Rounds to whole milliseconds and clamps to what GLib takes: 0.25 s becomes 250, a negative time
// becomes 0 and is due at once. High priority keeps a loop busy with default-priority work from
// starving the timeout. The caller owns the returned source id.
guint addTimeout(double seconds, GSourceFunc function, gpointer data) {
  auto ms = static_cast<guint>(
      std::clamp(std::llround(seconds * 1000.0), 0LL, static_cast<long long>(G_MAXUINT)));
  return g_timeout_add_full(G_PRIORITY_HIGH, ms, function, data, nullptr);
}

// Removing itself makes the source id stale, so whoever holds the id has to release it once the
// flag is set; run() and runUntil() both do.
gboolean setFlag(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Web view

std::shared_ptr<Delegate> HeadlessWebView::pageDelegate() const {
  // A closed page has no delegate to talk to, so events simulated after the close are dropped by
  // the callers' null check.
  return pageClosed_ ? nullptr : platform_.delegate();
}

// Counts real starts: loading again in a running process adds nothing, loading after
// terminateWebProcess() adds one.
void HeadlessWebView::startProcessIfNone() {
  if (processRunning_) return;
  processRunning_ = true;
  ++processStarts_;
}

// The answer is posted, or held while the process hangs. On a closed page it is dropped and never
// runs, so a caller must not count on being answered.
void HeadlessWebView::askPage(std::function<void()> answered) {
  if (pageClosed_) return;
  // Without a process there is nothing to be stuck: the engine answers at once.
  if (processRunning_ && hung_) {
    heldAnswers_.push_back(std::move(answered));
    return;
  }
  platform_.mainLoop().post(std::move(answered));
}

// Ending the hang posts the held answers in the order they were asked. The swap empties the member
// before anything is posted, so each answer leaves the list once.
void HeadlessWebView::setHung(bool hung) {
  hung_ = hung;
  if (hung_) return;
  std::vector<std::function<void()>> answers;
  answers.swap(heldAnswers_);
  for (auto& answer : answers) platform_.mainLoop().post(std::move(answer));
}

// The state changes before the delegate hears of it: a delegate that loads again from inside the
// call finds no running process, so a new one is counted, and it starts without the old hang.
void HeadlessWebView::terminateWebProcess() {
  if (!processRunning_ || pageClosed_) return;
  processRunning_ = false;
  hung_ = false;
  // An ended process answers nothing more.
  heldAnswers_.clear();
  if (auto delegate = pageDelegate()) delegate->webViewWebContentProcessDidTerminate();
}

void HeadlessWebView::commitFromLoop(const std::string& url) {
  // The view may be gone by the time the loop gets here. The weak pointer is tested first because
  // pageClosed_ can't be read from a destroyed view.
  platform_.mainLoop().post([this, alive = std::weak_ptr<int>(alive_), url] {
    if (alive.expired() || pageClosed_) return;
    if (auto delegate = pageDelegate()) delegate->didCommitNavigation(url);
  });
}

// Either loadedHTML_ or loadedURL_ is set after a load, not both: each kind of load clears the
// other's. HTML has no address of its own, so the commit names about:blank and urlHistory_ stays
// as it was.
void HeadlessWebView::loadHTMLString(const std::string& html) {
  if (pageClosed_) return;
  startProcessIfNone();
  loadedHTML_ = html;
  loadedURL_.reset();
  ++loadCount_;
  commitFromLoop("about:blank");
}

// Takes the engine's path for a followed link: the policy question comes first, and any answer but
// Allow leaves the page where it is.
void HeadlessWebView::simulateLinkInPage(const std::string& url) {
  auto delegate = pageDelegate();
  if (!delegate) return;
  NavigationAction action;
  action.url = url;
  if (delegate->decidePolicyForNavigationAction(action) == NavigationActionPolicy::Allow) {
    loadURL(url);
  }
}

bool HeadlessWebView::simulateNotificationPermissionRequest() {
  auto delegate = pageDelegate();
  return delegate && delegate->decideNotificationPermission();
}

// The id is used up and returned even when no delegate took the notification, so ids don't repeat
// within a view.
std::uint64_t HeadlessWebView::simulatePageNotification(const std::string& title,
                                                        const std::string& body) {
  const std::uint64_t id = nextNotification_++;
  if (auto delegate = pageDelegate()) delegate->webViewShowNotification({id, title, body});
  return id;
}

void HeadlessWebView::simulatePageClosesNotification(std::uint64_t id) {
  if (auto delegate = pageDelegate()) delegate->webViewNotificationClosed(id);
}

namespace {

// The first call of the returned function passes its arguments on; later ones do nothing.
template <class... Args>
std::function<void(Args...)> firstOnly(std::function<void(Args...)> taken) {
  // std::function copies its target, so the flag is shared: copies of one callback count as one.
  // It is set before the call, so a second answer given from inside the first is ignored too.
  return [taken = std::move(taken), answered = std::make_shared<bool>(false)](Args... args) {
    if (std::exchange(*answered, true)) return;
    if (taken) taken(args...);
  };
}

}  // namespace

// Without a delegate nobody answers and taken never runs; the other panels below behave the same.
void HeadlessWebView::simulateAlert(const std::string& message, std::function<void()> taken) {
  if (auto delegate = pageDelegate()) {
    delegate->runJavaScriptAlertPanel(message, firstOnly<>(std::move(taken)));
  }
}

void HeadlessWebView::simulateConfirm(const std::string& message, std::function<void(bool)> taken) {
  if (auto delegate = pageDelegate()) {
    delegate->runJavaScriptConfirmPanel(message, firstOnly<bool>(std::move(taken)));
  }
}

void HeadlessWebView::simulatePrompt(const std::string& prompt,
                                     const std::optional<std::string>& defaultText,
                                     std::function<void(std::optional<std::string>)> taken) {
  if (auto delegate = pageDelegate()) {
    delegate->runJavaScriptTextInputPanel(prompt, defaultText,
                                          firstOnly<std::optional<std::string>>(std::move(taken)));
  }
}

void HeadlessWebView::simulateFileChooser(const OpenPanelOptions& options,
                                          std::function<void(OpenPanelResult)> taken) {
  if (auto delegate = pageDelegate()) {
    delegate->runOpenPanel(options, firstOnly<OpenPanelResult>(std::move(taken)));
  }
}

void HeadlessWebView::simulatePrintRequest() {
  if (auto delegate = pageDelegate()) delegate->runPrintPanel();
}

void HeadlessWebView::loadURL(const std::string& url) {
  if (pageClosed_) return;
  startProcessIfNone();
  loadedURL_ = url;
  loadedHTML_.reset();
  urlHistory_.push_back(url);
  // Recorded before the switch below, beside the URL pushed above, so it shows the background this
  // load started with.
  backgroundAtURLLoads_.push_back(backgroundColors_);
  ++loadCount_;
  // The waiting colors are used up by one load; the next load keeps them unless new ones are set.
  if (backgroundAfterFirstPaint_) {
    backgroundColors_ = *backgroundAfterFirstPaint_;
    backgroundAfterFirstPaint_.reset();
  }
  commitFromLoop(url);
}

std::vector<GivenFile> HeadlessWebView::simulateFileDrop(const FileDrop& drop) {
  auto delegate = pageDelegate();
  std::vector<GivenFile> given;
  if (delegate) given = delegate->filesForDrop(drop);
  // Only drops for which the delegate gave files are remembered; a refused one leaves no entry.
  if (!given.empty()) drops_.push_back(given);
  return given;
}

// Nothing comes back when there is no delegate, when it refuses the request or when the file can't
// be read. An empty file is an answer: an empty string.
std::optional<std::string> HeadlessWebView::fetchDroppedFile(
    const std::string& url, const std::optional<std::string>& origin) {
  auto delegate = pageDelegate();
  if (!delegate) return std::nullopt;
  std::optional<DroppedFileAnswer> answer = delegate->openDroppedFile({url, origin});
  if (!answer) return std::nullopt;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(answer->path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  // Built from the length, so bytes after a zero byte are kept.
  std::string bytes(contents, length);
  g_free(contents);
  return bytes;
}

// Walks a download through the engine's steps: ask whether it may start, ask where it goes, write
// a temporary file, then finish, fail or stay running. Returns 0 without a delegate, otherwise the
// id, whatever became of the download.
DownloadId HeadlessWebView::simulateDownload(const SimulatedDownload& download) {
  auto delegate = pageDelegate();
  if (!delegate) return 0;
  const DownloadId id = ++lastDownload_;
  // Refused at the start: no file is made and no failure is reported.
  if (!delegate->downloadShouldStart({id, download.url, download.byThePerson})) return id;
  DownloadResponse response{id, download.suggested, std::nullopt};
  if (download.lengthKnown) response.length = download.contents.size();
  DownloadFailure failure;
  failure.id = id;
  failure.url = download.url;
  failure.destination = delegate->decideDownloadDestination(response);
  // An empty destination is the host's way to cancel at this step, so it is reported as a failure
  // with cancelledByHost set.
  if (failure.destination.empty()) {
    failure.message = "cancelled";
    failure.cancelledByHost = true;
    delegate->downloadDidFail(failure);
    return id;
  }
  // "x": like the engine without overwriting, an existing file is never touched.
  const std::string temporary = failure.destination + ".wkdownload";
  std::FILE* file = std::fopen(temporary.c_str(), "wx");
  if (!file) {
    failure.message = std::string("can't create the file: ") + std::strerror(errno);
    delegate->downloadDidFail(failure);
    return id;
  }
  // A download left running writes the first half: of 11 bytes, 5 go to the file now and 6 wait in
  // running_ for finishDownload().
  const std::size_t now =
      download.leftRunning ? download.contents.size() / 2 : download.contents.size();
  bool written = std::fwrite(download.contents.data(), 1, now, file) == now;
  // Kept at once, because fclose may change errno.
  int error = errno;
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write. An
  // earlier write error keeps its own message.
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  // Has to be entered before endDownload() is called, which ignores ids it doesn't find here.
  running_[id] = {download.url, failure.destination, download.contents.substr(now)};
  if (!written) {
    endDownload(id, std::string("can't write the file: ") + std::strerror(error), false);
  } else if (!download.leftRunning) {
    endDownload(id, std::nullopt, false);
  } else {
    delegate->downloadProgressed(id, now, response.length);
  }
  return id;
}

// Appends the held-back rest to the temporary file and lets endDownload() give it its final name.
// An id that has already ended is ignored.
void HeadlessWebView::finishDownload(DownloadId id) {
  auto found = running_.find(id);
  if (found == running_.end()) return;
  const std::string temporary = found->second.destination + ".wkdownload";
  if (std::FILE* file = std::fopen(temporary.c_str(), "a")) {
    std::fwrite(found->second.rest.data(), 1, found->second.rest.size(), file);
    std::fclose(file);
  }
  endDownload(id, std::nullopt, false);
}

void HeadlessWebView::cancelDownload(DownloadId id) {
  endDownload(id, std::string("cancelled"), true);
}

// The one way out for a download in running_: renames the temporary file on success, removes it on
// failure, then tells the delegate. Files are settled even when there is no delegate to tell.
void HeadlessWebView::endDownload(DownloadId id, std::optional<std::string> failed, bool byHost) {
  auto found = running_.find(id);
  if (found == running_.end()) return;
  // Taken out of the map before the delegate is called, so finishing or cancelling the same id
  // from inside that call finds nothing and can't report a second end.
  RunningDownload download = std::move(found->second);
  running_.erase(found);
  const std::string temporary = download.destination + ".wkdownload";
  // A rename that fails turns the success into a failure, so the steps below clean up and report
  // it as one.
  if (!failed && std::rename(temporary.c_str(), download.destination.c_str()) != 0) {
    failed = std::string("can't rename the file: ") + std::strerror(errno);
  }
  if (failed) std::remove(temporary.c_str());
  auto delegate = pageDelegate();
  if (!delegate) return;
  if (!failed) {
    delegate->downloadDidFinish(id);
    return;
  }
  DownloadFailure failure;
  failure.id = id;
  failure.url = download.url;
  failure.destination = download.destination;
  failure.message = *failed;
  failure.cancelledByHost = byHost;
  delegate->downloadDidFail(failure);
}

// A page that doesn't answer has its callback parked in unanswered_. One that doesn't ask to stay,
// or has no delegate, lets go at once, inside this call; otherwise the delegate's panel decides.
void HeadlessWebView::askToLeave(bool answers, std::function<void(bool leave)> then) {
  if (!answers) {
    unanswered_.push_back(std::move(then));
    return;
  }
  auto delegate = pageDelegate();
  if (!goodbye_.asksToStay || !delegate) {
    then(true);
    return;
  }
  delegate->runBeforeUnloadConfirmPanel(std::move(then));
}

void HeadlessWebView::tryClose(std::function<void(bool mayClose)> done) {
  ++tryCloseCount_;
  if (pageClosed_) return;
  // The callback holds the platform's loop instead of this view, so an answer that comes after the
  // view is gone can still be posted. On a closed page done is not called at all.
  askToLeave(goodbye_.answersTryClose,
             [loop = &platform_.mainLoop(), done = std::move(done)](bool leave) {
               loop->post([done, leave] { done(leave); });
             });
}

void HeadlessWebView::unloadPage(std::function<void()> done) {
  ++unloadCount_;
  if (pageClosed_) return;
  askToLeave(goodbye_.answersUnload,
             [this, alive = std::weak_ptr<int>(alive_), done = std::move(done)](bool leave) {
               // A page that stays is not left: the empty page never comes.
               if (!leave || alive.expired()) return;
               // The load posts its commit first, so done is queued behind it.
               loadHTMLString("");
               platform_.mainLoop().post(done);
             });
}

// ---------------------------------------------------------------------------------------------
// Window

HeadlessWindow::HeadlessWindow(HeadlessPlatform& platform, const Rect& contentRect)
    : platform_(platform), frame_(frameRectForContentRect(contentRect)) {
  // The newest window becomes the platform's current one.
  platform_.window_ = this;
}

HeadlessWindow::~HeadlessWindow() {
  // A newer window may have taken the place already; its pointer must survive the end of this one.
  if (platform_.window_ == this) platform_.window_ = nullptr;
}

// With an autosave name set, every frame set here is also written to the store, center() included.
void HeadlessWindow::setFrame(const Rect& frame) {
  frame_ = frame;
  if (!autosaveName_.empty()) glib::saveFrame(autosaveName_, frame_);
}

// Keeps the origin and adds the title bar to the height. The constructor calls this while frame_
// is still being made, so it has to work from its argument alone.
Rect HeadlessWindow::frameRectForContentRect(const Rect& content) const {
  return Rect{content.x, content.y, content.width, content.height + kTitleBarHeight};
}

void HeadlessWindow::center() {
  std::optional<Rect> screen = platform_.mainScreenVisibleFrame();
  if (!screen) return;
  // Rounded down to whole units: a frame 1001 wide on a screen 1440 wide at x 0 gets x 219, not
  // 219.5.
  setFrame(Rect{screen->x + std::floor((screen->width - frame_.width) / 2),
                screen->y + std::floor((screen->height - frame_.height) / 2), frame_.width,
                frame_.height});
}

void HeadlessWindow::setFrameAutosaveName(const std::string& name) {
  autosaveName_ = name;
  if (name.empty()) return;
  // Set directly, not through setFrame(), which would write back what was just read. Without a
  // saved frame the current one stays.
  if (auto saved = glib::loadFrame(name)) frame_ = *saved;
}

void HeadlessWindow::saveFrameUsingName(const std::string& name) {
  glib::saveFrame(name, frame_);
}

// The zoom is stored under the window's autosave name, so without one there is nothing to read,
// and savePageZoom() writes nothing.
std::optional<std::string> HeadlessWindow::savedPageZoom() const {
  if (autosaveName_.empty()) return std::nullopt;
  return glib::loadFrameValue(autosaveName_, glib::kPageZoomKey);
}

void HeadlessWindow::savePageZoom(const std::string& text) {
  if (!autosaveName_.empty()) glib::saveFrameValue(autosaveName_, glib::kPageZoomKey, text);
}

void HeadlessWindow::makeKeyAndOrderFront() {
  visible_ = true;
  ++frontCount_;
}

void HeadlessWindow::setBackgroundColors(const AppearanceColors& colors) {
  backgroundColors_ = colors;
  // Describes the latest call: setting colors again after the window was brought to the front
  // turns it false.
  backgroundSetBeforeShown_ = frontCount_ == 0;
}

void HeadlessWindow::close() {
  if (closed_) return;
  // Set before the delegate is called, so a close() from inside windowWillClose() returns at once.
  closed_ = true;
  visible_ = false;
  // A sheet cannot outlive its window: each ends as dismissed, so every done still runs once.
  while (!sheets_.empty()) {
    // Each branch must remove this front sheet, or the loop would not end; that is why the answer
    // is picked by kind and given the sheet's own id.
    Sheet& sheet = sheets_.front();
    if (sheet.info.kind == PendingSheet::Kind::Alert) {
      answerSheet(AlertResult{kAlertDismissed, sheet.info.alert.accessoryText.value_or("")},
                  sheet.info.id);
    } else if (sheet.info.kind == PendingSheet::Kind::OpenPanel) {
      answerOpenPanel(std::nullopt, sheet.info.id);
    } else {
      answerPrint(false, sheet.info.id);
    }
  }
  // Called directly, while the sheets' answers wait in the loop, so the delegate hears of the
  // close before those callbacks run.
  if (auto delegate = platform_.delegate()) delegate->windowWillClose();
}

// A window has one web view: a second call returns the first view and ignores its configuration.
WebView& HeadlessWindow::createWebView(const WebViewConfiguration& configuration) {
  if (!web_) {
    web_ = std::make_unique<HeadlessWebView>(platform_, configuration);
    webViewMadeAfterShown_ = visible_;
  }
  return *web_;
}

// Alerts, open panels and print sheets draw their ids from one counter, so an id names a single
// sheet whatever its kind. That lets endSheet() try the kinds in turn.
SheetId HeadlessWindow::beginSheet(const AlertSpec& alert, std::function<void(AlertResult)> done) {
  Sheet sheet;
  sheet.info.kind = PendingSheet::Kind::Alert;
  sheet.info.alert = alert;
  sheet.info.id = nextSheetId_++;
  sheet.alertDone = std::move(done);
  sheetHistory_.push_back(alert);
  sheets_.push_back(std::move(sheet));
  return static_cast<SheetId>(sheets_.back().info.id);
}

void HeadlessWindow::endSheet(SheetId sheet, const AlertResult& result) {
  // The answer methods read 0 as "the first sheet of this kind", so passing it on would end some
  // other sheet.
  if (sheet == 0) return;
  const int id = static_cast<int>(sheet);
  if (!answerSheet(result, id) && !answerOpenPanel(std::nullopt, id)) answerPrint(false, id);
}

SheetId HeadlessWindow::beginPrintSheet(std::function<void()> done) {
  Sheet sheet;
  sheet.info.kind = PendingSheet::Kind::Print;
  sheet.info.id = nextSheetId_++;
  sheet.printDone = std::move(done);
  sheets_.push_back(std::move(sheet));
  return static_cast<SheetId>(sheets_.back().info.id);
}

// The callback runs whether or not the person printed; pagesPrinted_ is what tells the two apart.
bool HeadlessWindow::answerPrint(bool print, int id) {
  auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const Sheet& sheet) {
    return sheet.info.kind == PendingSheet::Kind::Print && (id == 0 || sheet.info.id == id);
  });
  if (it == sheets_.end()) return false;
  // Moved out first, since erasing the sheet destroys the callback with it.
  auto done = std::move(it->printDone);
  sheets_.erase(it);
  if (print) ++pagesPrinted_;
  if (done) platform_.mainLoop().post(std::move(done));
  return true;
}

SheetId HeadlessWindow::beginOpenPanelSheet(const OpenPanelOptions& options,
                                            std::function<void(OpenPanelResult)> done) {
  Sheet sheet;
  sheet.info.kind = PendingSheet::Kind::OpenPanel;
  sheet.info.options = options;
  sheet.info.id = nextSheetId_++;
  sheet.panelDone = std::move(done);
  sheets_.push_back(std::move(sheet));
  return static_cast<SheetId>(sheets_.back().info.id);
}

std::vector<PendingSheet> HeadlessWindow::pendingSheets() const {
  std::vector<PendingSheet> result;
  for (const auto& sheet : sheets_) result.push_back(sheet.info);
  return result;
}

// Answers the alert with this id, or the oldest pending alert when the id is 0. Returns false when
// none matches, which also covers an alert answered before.
bool HeadlessWindow::answerSheet(const AlertResult& result, int id) {
  auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const Sheet& sheet) {
    return sheet.info.kind == PendingSheet::Kind::Alert && (id == 0 || sheet.info.id == id);
  });
  if (it == sheets_.end()) return false;
  auto done = std::move(it->alertDone);
  sheets_.erase(it);
  // Like a real sheet, the answer arrives from the loop, not from inside the caller.
  if (done) platform_.mainLoop().post([done = std::move(done), result] { done(result); });
  return true;
}

bool HeadlessWindow::answerOpenPanel(const OpenPanelResult& result, int id) {
  auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const Sheet& sheet) {
    return sheet.info.kind == PendingSheet::Kind::OpenPanel && (id == 0 || sheet.info.id == id);
  });
  if (it == sheets_.end()) return false;
  auto done = std::move(it->panelDone);
  sheets_.erase(it);
  if (done) platform_.mainLoop().post([done = std::move(done), result] { done(result); });
  return true;
}

// Keys go to the front sheet; when that isn't an alert, nothing is pressed even if an alert waits
// behind it.
bool HeadlessWindow::pressKeyOnSheet(const std::string& key) {
  if (sheets_.empty() || sheets_.front().info.kind != PendingSheet::Kind::Alert) return false;
  const Sheet& sheet = sheets_.front();
  const auto& buttons = sheet.info.alert.buttons;
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Return presses the first (default) button unless another button claims it.
    bool pressed = buttons[i].keyEquivalent == key;
    if (!pressed && key == "\r" && i == 0) {
      pressed = std::none_of(buttons.begin(), buttons.end(),
                             [](const AlertButton& b) { return b.keyEquivalent == "\r"; });
    }
    if (pressed) {
      // The result is counted from the first button: pressing the second gives
      // kAlertFirstButtonReturn + 1. It is built before answerSheet() erases the sheet that its
      // text comes from.
      return answerSheet(AlertResult{kAlertFirstButtonReturn + static_cast<int>(i),
                                     sheet.info.alert.accessoryText.value_or("")},
                         sheet.info.id);
    }
  }
  return false;
}

void HeadlessWindow::showPageBar(const PageBarContent& bar, std::function<void(size_t)> pressed) {
  pageBar_ = bar;
  pageBarHistory_.push_back(bar);
  pageBarPressed_ = std::move(pressed);
  // Marks a new bar, so a press still queued for the old one is dropped even when the two bars
  // look the same.
  ++pageBarGeneration_;
}

void HeadlessWindow::hidePageBar() {
  pageBar_.reset();
  pageBarPressed_ = nullptr;
  ++pageBarGeneration_;
}

// Checks that the button exists now and delivers the press from the loop. True means the press was
// queued; it can still be dropped if the bar changes first.
bool HeadlessWindow::pressPageBarButtonAt(size_t index) {
  if (!pageBar_ || index >= pageBar_->buttons.size() || !pageBarPressed_) return false;
  std::weak_ptr<int> alive = alive_;
  platform_.mainLoop().post([this, alive, index, generation = pageBarGeneration_] {
    // Neither a window gone since nor a bar replaced since takes the press.
    if (!alive.expired() && generation == pageBarGeneration_ && pageBarPressed_) {
      // Called through a copy, because the handler may show or hide a bar, which replaces
      // pageBarPressed_ while it runs.
      auto pressed = pageBarPressed_;
      pressed(index);
    }
  });
  return true;
}

bool HeadlessWindow::pressPageBarButton(const std::string& title) {
  if (!pageBar_) return false;
  const auto& buttons = pageBar_->buttons;
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].title == title) return pressPageBarButtonAt(i);
  }
  return false;
}

bool HeadlessWindow::pressKeyOnPageBar(const std::string& key) {
  if (!pageBar_) return false;
  const auto& buttons = pageBar_->buttons;
  for (size_t i = 0; i < buttons.size(); ++i) {
    // An empty key presses nothing, even where a button's keyEquivalent is empty too. Unlike on a
    // sheet, Return has no default button here.
    if (!key.empty() && buttons[i].keyEquivalent == key) return pressPageBarButtonAt(i);
  }
  return false;
}

// The person's way to close, which the delegate may refuse; close() itself doesn't ask.
void HeadlessWindow::simulateCloseButton() {
  if (closed_) return;
  auto delegate = platform_.delegate();
  if (!delegate || delegate->windowShouldClose()) close();
}

// ---------------------------------------------------------------------------------------------
// Platform

struct HeadlessPlatform::Impl {
  glib::GlibMainLoop loop;
  // Stays true across runs, so a later run() doesn't announce the launch again.
  bool launched = false;
  glib::UniqueSource launchSource;
};

// run() sleeps inside a loop iteration; the wakeup makes that iteration return, so the end of the
// program is noticed without waiting for another event.
HeadlessPlatform::HeadlessPlatform()
    : impl_(std::make_unique<Impl>()), termination_([] { g_main_context_wakeup(nullptr); }) {}

HeadlessPlatform::~HeadlessPlatform() = default;

void HeadlessPlatform::setDelegate(std::weak_ptr<Delegate> delegate) {
  delegate_ = std::move(delegate);
}

// Returns 0 once termination has ended, or -1 when the watchdog time ran out first. After -1 it
// may be called again with a fresh watchdog.
int HeadlessPlatform::run() {
  if (termination_.ended()) return 0;
  watchdogFired_ = false;
  if (!impl_->launched) {
    impl_->launched = true;
    // Ahead of anything posted or ready before run(): the launch is the first event.
    impl_->launchSource.reset(g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* platform = static_cast<HeadlessPlatform*>(data);
          glib::invokeGuarded("launch", [&] {
            if (auto delegate = platform->delegate()) delegate->applicationDidFinishLaunching();
          });
          // Returning G_SOURCE_REMOVE destroys the source, so the holder must forget the id
          // instead of removing it again.
          platform->impl_->launchSource.release();
          return G_SOURCE_REMOVE;
        },
        this, nullptr));
  }
  glib::UniqueSource watchdog(addTimeout(watchdogSeconds_, setFlag, &watchdogFired_));
  while (!termination_.ended() && !watchdogFired_) g_main_context_iteration(nullptr, TRUE);
  // A watchdog that fired has removed itself; one that didn't is removed when its holder goes out
  // of scope.
  if (watchdogFired_) watchdog.release();
  impl_->launchSource.reset();
  return termination_.ended() ? 0 : -1;
}

// The condition is tested before each turn of the loop, so one that already holds returns without
// running any event. It is tested once more at the end, so a condition met in the same turn as the
// deadline counts as met. Termination doesn't stop it.
bool HeadlessPlatform::runUntil(const std::function<bool()>& done, double seconds) {
  bool expired = false;
  // The timeout writes to a local variable, so it must be gone before this returns. It also wakes
  // an otherwise idle loop.
  glib::UniqueSource deadline(addTimeout(seconds, setFlag, &expired));
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (expired) deadline.release();
  return done();
}

void HeadlessPlatform::runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

void HeadlessPlatform::terminate(QuitCause cause) {
  ++terminateRequests_;
  termination_.request(delegate_.lock(), cause);
}

void HeadlessPlatform::replyToApplicationShouldTerminate(bool shouldTerminate) {
  termination_.reply(shouldTerminate, delegate_.lock());
}

// Doesn't run the loop: the responder's answer, or the first button, comes back at once.
int HeadlessPlatform::runModalAlert(const AlertSpec& alert) {
  modalAlerts_.push_back(alert);
  if (modalResponder_) return modalResponder_(alert);
  // An alert without buttons still gets an OK button, so the first button is always there.
  return kAlertFirstButtonReturn;
}

std::optional<std::string> HeadlessPlatform::desktopDownloadFolder() {
  return glib::desktopDownloadFolder();
}

void HeadlessPlatform::showNotification(const DesktopNotification& notification) {
  if (notificationsOff_) {
    // The reason is copied now, since the setting may have changed by the time the loop delivers
    // it.
    mainLoop().post([this, reason = *notificationsOff_] {
      if (auto delegate = this->delegate()) delegate->notificationsUnavailable(reason);
    });
    return;
  }
  notificationHistory_.push_back(notification);
  // A notification with the same id replaces the one showing, while the history keeps both.
  std::erase_if(notificationsShowing_,
                [&](const DesktopNotification& showing) { return showing.id == notification.id; });
  notificationsShowing_.push_back(notification);
}

void HeadlessPlatform::withdrawNotification(const std::string& id) {
  // Noted even when nothing with this id is showing.
  withdrawn_.push_back(id);
  std::erase_if(notificationsShowing_,
                [&](const DesktopNotification& showing) { return showing.id == id; });
}

// Only a notification still showing can be pressed. Pressing doesn't take it down; that needs
// withdrawNotification().
bool HeadlessPlatform::activateNotification(const std::string& id, const std::string& action) {
  bool showing = std::any_of(notificationsShowing_.begin(), notificationsShowing_.end(),
                             [&](const DesktopNotification& n) { return n.id == id; });
  if (!showing) return false;
  mainLoop().post([this, id, action] {
    if (auto delegate = this->delegate()) delegate->notificationActivated(id, action);
  });
  return true;
}

void HeadlessPlatform::simulateOpenFromAnotherStart(const std::vector<std::string>& urls) {
  mainLoop().post([this, urls] {
    if (auto delegate = this->delegate()) delegate->applicationOpenURLs(urls);
  });
}

void HeadlessPlatform::simulateStartAgain() {
  mainLoop().post([this] {
    // Read when the event runs, so a window shown or closed since the call is seen as it is then.
    const bool visible = window_ && window_->isVisible();
    if (auto delegate = this->delegate()) delegate->applicationShouldHandleReopen(visible);
  });
}

bool HeadlessPlatform::fileWouldRun(const std::string& path) {
  return glib::fileWouldRun(path);
}

std::optional<std::uint64_t> HeadlessPlatform::freeSpace(const std::string& path) {
  // A value set for the simulation wins over the real disk.
  if (freeSpace_) return *freeSpace_;
  return glib::freeSpace(path);
}

std::unique_ptr<Window> HeadlessPlatform::makeWindow(const Rect& contentRect) {
  // Keeps how many child launches had been asked for when the latest window was made.
  launchesBeforeWindow_ = launches_;
  return std::make_unique<HeadlessWindow>(*this, contentRect);
}

MainLoop& HeadlessPlatform::mainLoop() {
  return impl_->loop;
}

SpawnResult HeadlessPlatform::launch(const SpawnSpec& launchSpec, ChildCallbacks callbacks) {
  // Counted before the child starts, so a launch that fails counts too.
  ++launches_;
  return glib::launchChild(launchSpec, std::move(callbacks));
}

void HeadlessPlatform::sendHttp(const HttpRequest& request, std::function<void(HttpResult)> done) {
  glib::sendHttp(request, std::move(done));
}

void HeadlessPlatform::setActionEnabled(StandardAction action, bool enabled) {
  actionsEnabled_[action] = enabled;
}

bool HeadlessPlatform::actionEnabled(StandardAction action) const {
  auto found = actionsEnabled_.find(action);
  // An action nobody has set counts as enabled.
  return found == actionsEnabled_.end() || found->second;
}

}  // namespace qb::platform::headless
