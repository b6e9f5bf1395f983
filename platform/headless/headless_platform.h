// The headless backend: a real GLib main loop, real child processes and real HTTP (shared with the
// GTK backend), and a simulated application, window and web view that remember what they were
// told and let a test answer every alert, sheet and panel. It simulates, it does not stub: the
// window keeps its frame, the page loaded and the sheets shown, and emits the same delegate events
// a real backend would.
//
// Everything runs on the thread that made the platform (the main thread of the test). The platform
// must outlive its window. The loop is GLib's default main context: runUntil/runFor also serve
// sources that other code (GTK, libsoup, child watches) added there.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/terminate_request.h"

namespace qb::platform::headless {

class HeadlessPlatform;

// One sheet shown on the window and not yet answered.
struct PendingSheet {
  enum class Kind { Alert, OpenPanel, Print };
  Kind kind = Kind::Alert;
  AlertSpec alert;           // Kind::Alert
  OpenPanelOptions options;  // Kind::OpenPanel
  int id = 0;
};

// The simulated view runs a simulated web process: one starts with the first load after none ran,
// answers askPage from the loop unless a test has made it hang, and ends when terminated (with
// none running, askPage is answered at once).
class HeadlessWebView final : public WebView {
 public:
  HeadlessWebView(HeadlessPlatform& platform, const WebViewConfiguration& configuration)
      : platform_(platform), configuration_(configuration) {}
  void loadHTMLString(const std::string& html) override;
  void loadURL(const std::string& url) override;
  void confineMainFrame(const MainFrameRules& rules) override { rules_ = rules; }
  void setBackgroundColors(const std::optional<AppearanceColors>& colors) override {
    backgroundColors_ = colors;
    backgroundAfterFirstPaint_.reset();
  }
  // A simulated page paints the moment it is loaded: the colours are taken at the next loadURL.
  void setBackgroundColorsAfterFirstPaint(const std::optional<AppearanceColors>& colors) override {
    backgroundAfterFirstPaint_ = colors;
  }
  void setSpellCheckingLanguages(const std::vector<std::string>& languages) override {
    spellCheckingLanguages_ = languages;
  }
  void setZoomLevel(double level) override {
    zoomLevel_ = level;
    zoomSetBeforeLoad_ = zoomSetBeforeLoad_ || loadCount_ == 0;
  }
  void tryClose(std::function<void(bool mayClose)> done) override;
  // Leaving the page runs its beforeunload too, as a navigation does.
  void unloadPage(std::function<void()> done) override;
  void askPage(std::function<void()> answered) override;
  // Ends the running process; the delegate hears of it before this returns, as from WebKit.
  void terminateWebProcess() override;
  // From now on the view's calls do nothing and nothing of the page reaches the delegate.
  void closePage() override { pageClosed_ = true; }
  bool pageClosed() const { return pageClosed_; }
  void allowNotificationsFrom(const std::optional<std::string>& origin) override {
    notificationOrigin_ = origin;
  }
  void clickPageNotification(std::uint64_t id) override { clickedNotifications_.push_back(id); }

  const WebViewConfiguration& configuration() const { return configuration_; }
  // The rules the main frame was last confined to; nothing before the first call.
  const std::optional<MainFrameRules>& mainFrameRules() const { return rules_; }
  // Each load commits from the loop, as the engine's do: Delegate::didCommitNavigation with the
  // URL, "about:blank" for HTML. The page follows a link in its main frame: the delegate decides
  // the navigation, and what it allows loads.
  void simulateLinkInPage(const std::string& url);

  // The page's notifications: its request for the permission (the delegate's answer), one it
  // shows (its id), one it closes; the notifications the page was told were clicked, in order,
  // and the origin new web processes would allow.
  bool simulateNotificationPermissionRequest();
  std::uint64_t simulatePageNotification(const std::string& title, const std::string& body);
  void simulatePageClosesNotification(std::uint64_t id);
  const std::vector<std::uint64_t>& clickedNotifications() const { return clickedNotifications_; }
  const std::optional<std::string>& notificationOrigin() const { return notificationOrigin_; }

  // The page's alert, confirm, prompt and file chooser: the delegate's panel is asked, and the
  // page takes the first answer of each into `taken` (a later call of its `done` does nothing).
  // The page's print(): the delegate is told.
  void simulateAlert(const std::string& message, std::function<void()> taken);
  void simulateConfirm(const std::string& message, std::function<void(bool)> taken);
  void simulatePrompt(const std::string& prompt, const std::optional<std::string>& defaultText,
                      std::function<void(std::optional<std::string>)> taken);
  void simulateFileChooser(const OpenPanelOptions& options,
                           std::function<void(OpenPanelResult)> taken);
  void simulatePrintRequest();

  // What the view shows now: the last HTML loaded (with no URL) or the last URL.
  const std::optional<std::string>& loadedHTML() const { return loadedHTML_; }
  const std::optional<std::string>& loadedURL() const { return loadedURL_; }
  // Every URL loaded, in order.
  const std::vector<std::string>& urlHistory() const { return urlHistory_; }
  int loadCount() const { return loadCount_; }
  // The background colours last set; nothing: the engine's own white.
  const std::optional<AppearanceColors>& backgroundColors() const { return backgroundColors_; }
  // The background each loadURL found the view in (what shows until its page has painted).
  const std::vector<std::optional<AppearanceColors>>& backgroundAtURLLoads() const {
    return backgroundAtURLLoads_;
  }
  // The languages spelling is checked in; nothing before the first call, empty: off.
  const std::optional<std::vector<std::string>>& spellCheckingLanguages() const {
    return spellCheckingLanguages_;
  }
  double zoomLevel() const { return zoomLevel_; }
  // Whether a zoom level was set before anything was loaded.
  bool zoomSetBeforeLoad() const { return zoomSetBeforeLoad_; }
  // The simulated web process: whether one runs, how many have started, and whether it hangs
  // (its answers to askPage wait until it hangs no more; it then gives them all).
  bool webProcessRunning() const { return processRunning_; }
  int webProcessStarts() const { return processStarts_; }
  void setHung(bool hung);
  bool hung() const { return hung_; }
  // The process is killed from outside: it ends as after terminateWebProcess.
  void killWebProcess() { terminateWebProcess(); }

  // A download as the engine runs one: the delegate is asked whether it may run and for the
  // destination; `contents` is written to the temporary name beside it (never over anything
  // that exists; what was written goes when it fails), renamed at the end, and the end is
  // reported: finished, or failed with the system's words for the reason. One that is left
  // running has written the first half of its contents and waits for finishDownload or
  // cancelDownload. Returns its id.
  struct SimulatedDownload {
    std::optional<std::string> suggested;
    std::string url;
    std::string contents;
    bool byThePerson = true;
    bool lengthKnown = true;  // the response says contents' length
    bool leftRunning = false;
  };
  DownloadId simulateDownload(const SimulatedDownload& download);
  void simulateDownload(const std::optional<std::string>& suggested, const std::string& url,
                        const std::string& contents) {
    simulateDownload(SimulatedDownload{suggested, url, contents});
  }
  void finishDownload(DownloadId id);
  void cancelDownload(DownloadId id) override;
  size_t runningDownloads() const { return running_.size(); }

  // A drop of files from outside, as the engine and the page report it: the delegate decides which
  // files the page gets; they are returned and kept (droppedFiles). Nothing given: the engine's
  // drop, which gives the page no files.
  std::vector<GivenFile> simulateFileDrop(const FileDrop& drop);
  const std::vector<std::vector<GivenFile>>& droppedFiles() const { return drops_; }
  // The page fetches a given file's address with this Origin header: the bytes the backend would
  // serve, read from the file the delegate names, or nothing when it refuses or the file can't be
  // read.
  std::optional<std::string> fetchDroppedFile(const std::string& url,
                                              const std::optional<std::string>& origin);
  // How the simulated page answers its goodbye. By default it asks nothing and answers at once.
  struct PageGoodbye {
    // Its beforeunload asks to stay, as a page the person has used may: the delegate's
    // before-unload question decides, for a close and for the page's leaving alike.
    bool asksToStay = false;
    // False: a script that never returns holds the step up; the page never answers it.
    bool answersTryClose = true;
    bool answersUnload = true;
  };
  void setPageGoodbye(const PageGoodbye& goodbye) { goodbye_ = goodbye; }
  int tryCloseCount() const { return tryCloseCount_; }
  int unloadCount() const { return unloadCount_; }

 private:
  // The page's beforeunload for a step of its goodbye; `then(leave)` runs unless the page
  // doesn't answer.
  void askToLeave(bool answers, std::function<void(bool leave)> then);

  void commitFromLoop(const std::string& url);
  // The delegate, while the page is not closed.
  std::shared_ptr<Delegate> pageDelegate() const;

  HeadlessPlatform& platform_;
  PageGoodbye goodbye_;
  std::optional<std::string> notificationOrigin_;
  std::vector<std::uint64_t> clickedNotifications_;
  std::uint64_t nextNotification_ = 1;
  int tryCloseCount_ = 0;
  int unloadCount_ = 0;
  std::vector<std::function<void(bool)>> unanswered_;  // held by a page that never answers
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  void startProcessIfNone();
  bool pageClosed_ = false;
  WebViewConfiguration configuration_;
  std::optional<std::string> loadedHTML_;
  std::optional<std::string> loadedURL_;
  std::vector<std::string> urlHistory_;
  int loadCount_ = 0;
  std::optional<MainFrameRules> rules_;
  std::optional<AppearanceColors> backgroundColors_;
  std::optional<std::optional<AppearanceColors>> backgroundAfterFirstPaint_;
  std::vector<std::optional<AppearanceColors>> backgroundAtURLLoads_;
  std::optional<std::vector<std::string>> spellCheckingLanguages_;
  double zoomLevel_ = 1.0;
  bool zoomSetBeforeLoad_ = false;
  bool processRunning_ = false;
  int processStarts_ = 0;
  bool hung_ = false;
  std::vector<std::function<void()>> heldAnswers_;
  std::vector<std::vector<GivenFile>> drops_;
  struct RunningDownload {
    std::string url;
    std::string destination;
    std::string rest;  // what is still to be written
  };
  // Ends a running download: its temporary file renamed, or removed with the failure.
  void endDownload(DownloadId id, std::optional<std::string> failure, bool byHost);
  DownloadId lastDownload_ = 0;
  std::map<DownloadId, RunningDownload> running_;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessPlatform& platform, const Rect& contentRect);
  ~HeadlessWindow() override;

  Rect frame() const override { return frame_; }
  // With an autosave name set, every frame change is saved under it.
  void setFrame(const Rect& frame) override;
  // The simulated window has a title bar of kTitleBarHeight on top of its content.
  Rect frameRectForContentRect(const Rect& content) const override;
  void center() override;
  void setTitle(const std::string& title) override { title_ = title; }
  void setMinSize(const Size& size) override { minSize_ = size; }
  void setFrameAutosaveName(const std::string& name) override;
  void saveFrameUsingName(const std::string& name) override;
  std::optional<std::string> savedPageZoom() const override;
  void savePageZoom(const std::string& text) override;
  bool isMiniaturized() const override { return miniaturized_; }
  void miniaturize() override { miniaturized_ = true; }
  void deminiaturize() override { miniaturized_ = false; }
  void makeKeyAndOrderFront() override;
  void setBackgroundColors(const AppearanceColors& colors) override;
  void close() override;
  bool isVisible() const override { return visible_; }
  WebView& createWebView(const WebViewConfiguration& configuration) override;
  SheetId beginSheet(const AlertSpec& alert, std::function<void(AlertResult)> done) override;
  void endSheet(SheetId sheet, const AlertResult& result) override;
  SheetId beginPrintSheet(std::function<void()> done) override;
  SheetId beginOpenPanelSheet(const OpenPanelOptions& options,
                              std::function<void(OpenPanelResult)> done) override;
  void showPageBar(const PageBarContent& bar, std::function<void(size_t)> pressed) override;
  void hidePageBar() override;
  void showZoomLevel(const std::string& text, double seconds) override {
    zoomLevelsShown_.push_back({text, seconds});
  }
  void showDownloadsRefusedBar(const PageBarContent& bar,
                               std::function<void(size_t)> pressed) override {
    refusedBar_ = bar;
    refusedBarPressed_ = std::move(pressed);
  }
  void hideDownloadsRefusedBar() override {
    refusedBar_.reset();
    refusedBarPressed_ = nullptr;
  }

  void showDownloadsBar(const DownloadsBarContent& bar,
                        std::function<void(const DownloadsBarEvent&)> event) override {
    downloadsBar_ = bar;
    downloadsBarEvent_ = std::move(event);
  }
  void hideDownloadsBar() override {
    downloadsBar_.reset();
    downloadsBarEvent_ = nullptr;
  }
  bool isKeyWindow() const override { return keyWindow_; }

  static constexpr double kTitleBarHeight = 28;

  // ---- for tests ----
  const std::string& title() const { return title_; }
  const Size& minSize() const { return minSize_; }
  const std::string& autosaveName() const { return autosaveName_; }
  bool closed() const { return closed_; }
  int frontCount() const { return frontCount_; }  // makeKeyAndOrderFront calls
  HeadlessWebView* webView() const { return web_.get(); }
  // The window's background colours, and whether they were set before it was first shown.
  const std::optional<AppearanceColors>& backgroundColors() const { return backgroundColors_; }
  bool backgroundSetBeforeShown() const { return backgroundSetBeforeShown_; }
  // Whether the window had been shown when its web view was made.
  bool webViewMadeAfterShown() const { return webViewMadeAfterShown_; }
  // Sheets shown and not yet answered, oldest first.
  std::vector<PendingSheet> pendingSheets() const;
  // Every alert sheet ever shown, in order.
  const std::vector<AlertSpec>& sheetHistory() const { return sheetHistory_; }
  // Ends the sheet with this id (the oldest when id is 0) with the result; false if none.
  bool answerSheet(const AlertResult& result, int id = 0);
  bool answerOpenPanel(const OpenPanelResult& result, int id = 0);
  // Ends the print dialog with this id (the oldest when 0); whether the page was printed.
  bool answerPrint(bool print, int id = 0);
  int pagesPrinted() const { return pagesPrinted_; }
  // Presses the button whose key equivalent is `key` on the oldest sheet; false if none has it.
  bool pressKeyOnSheet(const std::string& key);
  // The close button: asks windowShouldClose and closes when it answers yes.
  void simulateCloseButton();
  // The bar above the page while it shows, and every bar shown, in order.
  const std::optional<PageBarContent>& pageBar() const { return pageBar_; }
  const std::vector<PageBarContent>& pageBarHistory() const { return pageBarHistory_; }
  // Presses the showing bar's button by its title, or by its key ("\x1b": Escape); the press
  // arrives from the loop, as a click does. False when no showing button has it.
  bool pressPageBarButton(const std::string& title);
  bool pressKeyOnPageBar(const std::string& key);
  // Every zoom level shown over the page, in order, with how long it was to show.
  const std::vector<std::pair<std::string, double>>& zoomLevelsShown() const {
    return zoomLevelsShown_;
  }
  // The bar of refused downloads while it shows; a press of its button at `index` (its close
  // button is buttons.size()), at once. False when none shows.
  const std::optional<PageBarContent>& downloadsRefusedBar() const { return refusedBar_; }
  // The downloads bar while it shows; what the person does on it, at once (false when none
  // shows); whether the window has the desktop's focus (it has unless a test says otherwise).
  const std::optional<DownloadsBarContent>& downloadsBar() const { return downloadsBar_; }
  bool actOnDownloadsBar(const DownloadsBarEvent& event) {
    if (!downloadsBar_ || !downloadsBarEvent_) return false;
    auto act = downloadsBarEvent_;
    act(event);
    return true;
  }
  void setKeyWindow(bool key) { keyWindow_ = key; }
  bool pressDownloadsRefusedBar(size_t index) {
    if (!refusedBar_ || !refusedBarPressed_) return false;
    auto pressed = refusedBarPressed_;
    pressed(index);
    return true;
  }

 private:
  struct Sheet {
    PendingSheet info;
    std::function<void(AlertResult)> alertDone;
    std::function<void(OpenPanelResult)> panelDone;
    std::function<void()> printDone;
  };
  int pagesPrinted_ = 0;
  HeadlessPlatform& platform_;
  Rect frame_;
  std::string title_;
  Size minSize_;
  std::string autosaveName_;
  bool miniaturized_ = false;
  bool visible_ = false;
  bool closed_ = false;
  int frontCount_ = 0;
  std::optional<AppearanceColors> backgroundColors_;
  bool backgroundSetBeforeShown_ = false;
  bool webViewMadeAfterShown_ = false;
  std::unique_ptr<HeadlessWebView> web_;
  std::deque<Sheet> sheets_;
  std::vector<AlertSpec> sheetHistory_;
  int nextSheetId_ = 1;
  std::optional<PageBarContent> pageBar_;
  std::vector<PageBarContent> pageBarHistory_;
  std::function<void(size_t)> pageBarPressed_;
  std::vector<std::pair<std::string, double>> zoomLevelsShown_;
  std::optional<PageBarContent> refusedBar_;
  std::optional<DownloadsBarContent> downloadsBar_;
  std::function<void(const DownloadsBarEvent&)> downloadsBarEvent_;
  bool keyWindow_ = true;
  std::function<void(size_t)> refusedBarPressed_;
  unsigned pageBarGeneration_ = 0;  // a press posted for a bar since replaced is dropped
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool pressPageBarButtonAt(size_t index);
};

class HeadlessPlatform final : public Platform {
 public:
  HeadlessPlatform();
  ~HeadlessPlatform() override;

  void setDelegate(std::weak_ptr<Delegate> delegate) override;
  // Runs until the application has terminated, or until the watchdog (setWatchdog) fires, in
  // which case it returns -1 and watchdogFired() is true.
  int run() override;
  void terminate(QuitCause cause = QuitCause::Person) override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  void activateIgnoringOtherApps() override { ++activations_; }
  int runModalAlert(const AlertSpec& alert) override;
  void openURL(const std::string& url) override { openedURLs_.push_back(url); }
  void openFolder(const std::string& path) override { openedFolders_.push_back(path); }
  std::optional<std::string> desktopDownloadFolder() override;
  void openFile(const std::string& path) override { openedFiles_.push_back(path); }
  void showFileInFolder(const std::string& path) override { filesShown_.push_back(path); }
  bool fileWouldRun(const std::string& path) override;
  const std::vector<std::string>& openedFiles() const { return openedFiles_; }
  const std::vector<std::string>& filesShownInFolder() const { return filesShown_; }
  // The file system's own reading, unless a test gives one (nothing: it can't be read).
  std::optional<std::uint64_t> freeSpace(const std::string& path) override;
  void setFreeSpace(std::optional<std::optional<std::uint64_t>> bytes) { freeSpace_ = bytes; }
  std::optional<Rect> mainScreenVisibleFrame() override { return screen_; }
  // Shown unless a test made the desktop's notifications unavailable.
  void showNotification(const DesktopNotification& notification) override;
  void withdrawNotification(const std::string& id) override;
  std::vector<std::string> spellingDictionaries() override { return dictionaries_; }
  std::unique_ptr<Window> makeWindow(const Rect& contentRect) override;
  void setMainMenu(const MenuBar& menuBar) override { menuBar_ = menuBar; }
  void setActionEnabled(StandardAction action, bool enabled) override;
  MainLoop& mainLoop() override;
  SpawnResult launch(const SpawnSpec& launchSpec, ChildCallbacks callbacks) override;
  void sendHttp(const HttpRequest& request, std::function<void(HttpResult)> done) override;

  // ---- for tests ----
  // The delegate, if it still exists.
  std::shared_ptr<Delegate> delegate() const { return delegate_.lock(); }
  // run() gives up after this many seconds (default 60).
  void setWatchdog(double seconds) { watchdogSeconds_ = seconds; }
  bool watchdogFired() const { return watchdogFired_; }
  // Runs the loop until `done` is true or `seconds` pass; returns done().
  bool runUntil(const std::function<bool()>& done, double seconds);
  // Runs the loop for about this long.
  void runFor(double seconds);

  bool terminated() const { return termination_.ended(); }
  bool terminateReplyPending() const { return termination_.pending(); }
  int terminateRequests() const { return terminateRequests_; }
  int activations() const { return activations_; }

  // Answers each modal alert; the default presses the first button.
  void setModalAlertResponder(std::function<int(const AlertSpec&)> responder) {
    modalResponder_ = std::move(responder);
  }
  const std::vector<AlertSpec>& modalAlerts() const { return modalAlerts_; }
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }
  const std::vector<std::string>& openedFolders() const { return openedFolders_; }
  void setMainScreen(std::optional<Rect> visibleFrame) { screen_ = visibleFrame; }
  // The dictionaries the simulated system has; en_US unless a test says otherwise.
  void setSpellingDictionaries(std::vector<std::string> names) { dictionaries_ = std::move(names); }
  const MenuBar& menuBar() const { return menuBar_; }
  // Whether the menu item of `action` is enabled: as the controller last set it, else enabled.
  bool actionEnabled(StandardAction action) const;
  HeadlessWindow* window() const { return window_; }
  // The desktop's notifications: those showing (oldest first), every one shown and every id
  // withdrawn, in order; the person activates one (its body with `action` empty), reported from
  // the loop, false when none of that id shows. With a reason set, none can be shown.
  const std::vector<DesktopNotification>& notificationsShowing() const {
    return notificationsShowing_;
  }
  const std::vector<DesktopNotification>& notificationHistory() const {
    return notificationHistory_;
  }
  const std::vector<std::string>& withdrawnNotifications() const { return withdrawn_; }
  bool activateNotification(const std::string& id, const std::string& action = {});
  void setNotificationsUnavailable(std::optional<std::string> reason) {
    notificationsOff_ = std::move(reason);
  }
  // Another start of the application, forwarded to this one: with links, reported to
  // Delegate::applicationOpenURLs; without, to Delegate::applicationShouldHandleReopen (with
  // whether the window shows). Both from the loop, as the desktop's message arrives.
  void simulateOpenFromAnotherStart(const std::vector<std::string>& urls);
  void simulateStartAgain();
  // Children started (launch calls, failed ones too), and how many of them came before the last
  // window was made.
  int launches() const { return launches_; }
  int launchesBeforeWindow() const { return launchesBeforeWindow_; }

  // Saved frames live in a key file under $XDG_CONFIG_HOME (or ~/.config)/quillbay, shared with
  // the GTK backend, so a test can check that a frame saved by one run is applied in the next.

 private:
  friend class HeadlessWindow;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::weak_ptr<Delegate> delegate_;
  double watchdogSeconds_ = 60;
  bool watchdogFired_ = false;
  TerminateRequest termination_;
  int terminateRequests_ = 0;
  int activations_ = 0;
  std::function<int(const AlertSpec&)> modalResponder_;
  std::vector<AlertSpec> modalAlerts_;
  std::vector<std::string> openedURLs_;
  std::vector<std::string> openedFolders_;
  std::optional<std::optional<std::uint64_t>> freeSpace_;  // a test's reading
  std::vector<std::string> openedFiles_;
  std::vector<std::string> filesShown_;
  std::optional<Rect> screen_ = Rect{0, 0, 1440, 875};
  std::vector<std::string> dictionaries_ = {"en_US"};
  std::vector<DesktopNotification> notificationsShowing_;
  std::vector<DesktopNotification> notificationHistory_;
  std::vector<std::string> withdrawn_;
  std::optional<std::string> notificationsOff_;
  MenuBar menuBar_;
  std::map<StandardAction, bool> actionsEnabled_;
  HeadlessWindow* window_ = nullptr;  // owned by the controller
  int launches_ = 0;
  int launchesBeforeWindow_ = 0;
};

}  // namespace qb::platform::headless
