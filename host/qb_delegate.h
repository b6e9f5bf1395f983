// QBDelegate: the one controller of a window-mode run. It owns all host state and answers every
// platform event (platform::Delegate). Everything here runs on the main thread only; callbacks
// that may outlive the controller hold a std::weak_ptr to it and do nothing once it is gone, so
// the controller must be owned by a std::shared_ptr (QBDelegate::create).
//
// Its operations are defined in the folder of the subsystem they belong to:
//   host/      note, fail, keepLastLines                          (logs, problem reports)
//   server/    applicationDidFinishLaunching, gotOutput, foundAddressIn, checkAddress,
//              serverStopped, serverUp, stopServer                (server supervision)
//   window/    makeWindow, reopen, navigation policy, downloads, page dialogs
//   control/   post, postClosing, the close handshake, invite links
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/close_road.h"
#include "control/control_result.h"
#include "host/utf8.h"
#include "platform/platform.h"
#include "platform/stop_limits.h"
#include "platform/system.h"
#include "server/address_scanner.h"
#include "window/downloads.h"
#include "window/file_drops.h"
#include "window/outside_opens.h"
#include "window/page_dialogs.h"
#include "window/page_health.h"
#include "window/page_zoom.h"

namespace qb {

// Values fixed by the product; tests shorten the time limits to run in seconds.
struct HostSettings {
  std::string resourceDir;  // holds "python/bin/python3" and "boot.py"
  std::string version;      // the build's version; empty gives "?"
  // The server's guard (platform/server_guard.h); the server always starts under it.
  std::string guardProgram;
  double startWaitInterval = 0.15;      // the start-wait timer's interval, seconds
  double readyTimeLimit = 180.0;        // no address after this: give up
  double stopWait = 5.0;                // the stop's limits derive from it (platform/stop_limits.h)
  double askTimeout = 3.0;              // the close handshake's ask request
  double saveTimeout = 10.0;            // the close handshake's save request
  double inviteTimeout = 10.0;          // the invite request
  double goodbyeTimeout = 1.0;          // the page's answer to each step of its goodbye
  double quitSignalAnswerLimit = 10.0;  // a quit signal's road: each question's wait for the person
  double pageCheckInterval = 2.0;       // how often the page is asked something trivial
  double pageAnswerLimit = 3.0;         // no answer after this: the page does not respond
  double pageWaitAgain = 10.0;          // "Wait": the bar comes back after this if still no answer
  double downloadEndedShown = 10.0;     // an ended download's row goes after this, unless held
  // How this start was made, decided before the controller exists: the page's developer tools
  // on request (QUILLBAY_INSPECTOR=1), and a start by a WebDriver service (app/launch_modes.h).
  bool developerTools = false;
  bool underAutomation = false;
  // The time the outside-open limiter and the count of the page's ends go by; tests bring their
  // own.
  OpenLimiter::Clock clock = std::chrono::steady_clock::now;

  platform::StopLimits stopLimits() const { return {stopWait}; }

  static HostSettings product();  // the resource folder and version of this build
};

inline constexpr const char* kFrameAutosaveName = "quillbay main window";

class QBDelegate : public platform::Delegate, public std::enable_shared_from_this<QBDelegate> {
 public:
  static std::shared_ptr<QBDelegate> create(platform::Platform& platform, HostSettings settings);
  ~QBDelegate() override;
  QBDelegate(const QBDelegate&) = delete;
  QBDelegate& operator=(const QBDelegate&) = delete;

  // ---- Fields (read access for the controller's own parts and for tests) --------------------
  platform::ChildProcess* task() const { return task_.get(); }
  const std::optional<std::string>& url() const { return url_; }
  bool hasLog() const { return log_.isOpen(); }
  const std::string& logPath() const { return logPath_; }
  // Absent once the address is known.
  const std::optional<AddressScanner>& pending() const { return pending_; }
  const std::optional<std::deque<std::string>>& lastLines() const { return lastLines_; }
  void setLastLines(std::optional<std::deque<std::string>> lines) { lastLines_ = std::move(lines); }
  const std::string& urlFile() const { return urlFile_; }
  const std::optional<std::string>& invite() const { return invite_; }
  platform::Timer* waitTimer() const { return waitTimer_.get(); }
  const std::optional<std::chrono::steady_clock::time_point>& started() const { return started_; }
  platform::Window* window() const { return window_.get(); }
  platform::WebView* web() const { return web_; }
  bool quitting() const { return quitting_; }
  // The close road is done: closes and quits go straight through.
  bool closeOK() const { return closeRoad_.ended(); }
  // A close road runs.
  bool asking() const { return closeRoad_.running(); }
  const CloseRoad& closeRoad() const { return closeRoad_; }
  // The run's exit status: 1 once a problem report was made (fail ran), else 0.
  int exitStatus() const { return reportedProblem_ ? 1 : 0; }
  const HostSettings& settings() const { return settings_; }

  // ---- host/ --------------------------------------------------------------------------------
  // One "[window] " line in window.log; nothing when the log is absent.
  void note(const std::string& text);
  // The failure alert: host-log line, modal alert, optionally the logs folder opened. Returns
  // only after the person has answered.
  void fail(const std::string& message);
  void fail(const std::string& message, const std::string& title);
  // No home folder to keep the logs in (host/home_folder.h): `sentence` on standard error after
  // "quillbay: " and in a plain alert with only "OK" (there is no logs folder to offer), then
  // the end; the run exits 1.
  void failWithoutHome(const std::string& sentence);
  // The remembered server output lines into the host log, under a heading.
  void keepLastLines();
  // Opens (empties) window.log for this run: logPath and log; window.log.1 is removed.
  void openWindowLog();
  // Appends to window.log (the server's output as it came, or a note), first moving it to
  // window.log.1 when this write would take it past kWindowLogRotationSize.
  void writeWindowLog(const std::string& bytes);

  // ---- server/ ------------------------------------------------------------------------------
  void applicationDidFinishLaunching() override;
  void gotOutput(const std::string& chunk);
  // Looks for the address in a whole text (the address file's, or a test's).
  void foundAddressIn(const std::optional<std::string>& text);
  // The address, once found: the page is shown and the invite sent.
  void addressFound(std::string url);
  void checkAddress();
  // Reads the address file and looks for the address in it (a tick's reading, also run when
  // the file's folder reports a change to it).
  void readAddressFile();
  void serverStopped();
  // The guard ended before the server's end was reported: the backend finishes the server's stop
  // road; this reports it once (nothing more while quitting or while a report is up).
  void guardEnded(const platform::Termination& end);
  // Ends the start wait: the timer and the address file's watch.
  void stopWaiting();
  bool serverUp() const;
  void stopServer();

  // ---- window/ ------------------------------------------------------------------------------
  void makeWindow();
  // Spell checking in the person's languages that have a dictionary (window/spelling.h); with
  // none at all it stays off and the host log says so once.
  void startSpellChecking();
  // The page's zoom (window/page_zoom.h): applied to the view and kept for the next run.
  double pageZoom() const { return pageZoom_; }
  void setPageZoom(double level);
  void changePageZoom(platform::PageZoomChange change) override;
  void scrollPageZoom(double notches) override;
  // The find bar's count (window/find_in_page.h).
  std::string findMatchCountText(std::optional<unsigned> matches) override;
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
  bool isOurs(const std::optional<std::string>& url) const;
  // Whether the URL is on the server's origin: http, the server's host and port (isOurs without
  // its about:, blob: and data: pages).
  bool isServerOrigin(const std::string& url) const;
  // The URL of the main-frame page that committed last, once one has.
  const std::optional<std::string>& committedURL() const { return committedURL_; }
  void didCommitNavigation(const std::string& url) override;
  // The main-frame loads isOurs allows, as rules for the web view to enforce: the server's
  // origin once url is known, no http before.
  platform::MainFrameRules mainFrameRules() const;
  // Confines the main frame to the server, then loads `page` (a page of the server's origin),
  // or url without one, into the web view.
  void showServerPage(const std::optional<std::string>& page = std::nullopt);
  // The context menu's "Open Link": the host's own item, which loads the link in the view
  // whatever its target, for links on the server's origin only.
  bool mayOpenLinkInView(const std::string& url) override;
  void openLinkInView(const std::string& url) override;
  // Hands http, https and mailto URLs to the system (a mailto rebuilt from its addresses,
  // to, cc, bcc, subject and body), at most as often as the open limiter admits; drops the rest
  // without a message. Under automation nothing is handed on: a window-log note says what.
  void openOutside(const std::optional<std::string>& url);
  platform::NavigationActionPolicy decidePolicyForNavigationAction(
      const platform::NavigationAction& action) override;
  platform::NavigationResponsePolicy decidePolicyForNavigationResponse(
      const platform::NavigationResponse& response) override;
  void webViewWebContentProcessDidTerminate() override;
  void didFailNavigation(const platform::NavigationError& error) override;
  void didFailProvisionalNavigation(const platform::NavigationError& error) override;
  void createWebView(const platform::NavigationAction& action) override;
  // Only the server's own addresses (isOurs): saving any other would fetch it from outside.
  bool mayDownloadFromContextMenu(const std::string& url) override;
  // Whether an address is the server's own for a download: http to its origin, or a blob: made
  // by a frame of that origin.
  bool isServerAddress(const std::string& url) const;
  // The person's downloads, and the server's (at most DownloadAdmission's bound without the
  // person's leave); any other is refused, with one host-log line per origin and page load.
  bool downloadShouldStart(const platform::DownloadStart& start) override;
  // The destination (below), unless the response's length does not fit in the folder's free
  // space with what the running downloads still have to write: then it fails at once.
  std::string decideDownloadDestination(const platform::DownloadResponse& response) override;
  // A free name in the download folder for the suggested one, handed out once in this run.
  std::string decideDownloadDestination(const std::optional<std::string>& suggested);
  void downloadProgressed(platform::DownloadId id, std::uint64_t received,
                          std::optional<std::uint64_t> total) override;
  void downloadDidFinish(platform::DownloadId id) override;
  // One host-log line, "download failed: NAME: REASON" (not for the host's own cancel), and the
  // names handed out for it are free again.
  void downloadDidFail(const platform::DownloadFailure& failure) override;
  // Files dropped on the page (window/file_drops.cpp): the local regular files of a drop the
  // server's page took, on one of its documents; "a dropped file was too large: NAME" in the host
  // log for each left out for its size. Their bytes go to the server's origin only, once.
  std::vector<platform::GivenFile> filesForDrop(const platform::FileDrop& drop) override;
  std::optional<platform::DroppedFileAnswer> openDroppedFile(
      const platform::DroppedFileRequest& request) override;
  // The downloads that run, admitted and not yet ended.
  size_t runningDownloads() const { return downloads_.size(); }
  // "Allow Downloads": the page's downloads run until it next loads.
  void allowPageDownloads();
  // A main-frame load of the server's page that the page did not start by script.
  void pageLoaded();
  void mainFrameCommitted(const std::string& url, bool byThePage) override;
  void runJavaScriptAlertPanel(const std::string& message, std::function<void()> done) override;
  void runJavaScriptConfirmPanel(const std::string& message,
                                 std::function<void(bool)> done) override;
  void runJavaScriptTextInputPanel(const std::string& prompt,
                                   const std::optional<std::string>& defaultText,
                                   std::function<void(std::optional<std::string>)> done) override;
  void runOpenPanel(const platform::OpenPanelOptions& options,
                    std::function<void(platform::OpenPanelResult)> done) override;
  // "Stay" or "Leave" on the window; during a close's goodbye "Stay" ends the close, and while
  // the page is being left for the close it is left without a question.
  void runBeforeUnloadConfirmPanel(std::function<void(bool leave)> done) override;
  // The host's print dialog on the window, a page dialog as the others.
  void runPrintPanel() override;
  // The page's health (window/page_health.cpp): asked every pageCheckInterval from the window's
  // making on; the bar while it does not respond or after it stopped working.
  void startPageWatch();
  void webViewResponsivenessChanged(bool responsive) override;
  // "Reload Page": ends a stuck web process and loads the page that was showing when it is on
  // the server's origin, else the server's base URL (before it is known, the loading page); the
  // count of ends starts afresh.
  void reloadPage();
  // "Wait": the bar goes, and comes back after pageWaitAgain if the page still does not respond.
  void waitForPage();
  bool pageResponding() const { return !pageHung_; }
  // The person's time: while anything holds what this returns (a page dialog, the page's
  // question, the busy question, the print dialog, a file chooser, ...), the page's health is not
  // watched, and a hang is not reported; once the last hold is let go, the watch starts again
  // from zero. A hang shown before stays shown. Main thread only; a hold that outlives the
  // controller does nothing.
  std::shared_ptr<void> holdForThePerson();
  bool personsTime() const { return personsHolds_ > 0; }
  // Whether the page was not loaded again after ending too often (until "Reload Page").
  bool pageStoppedWorking() const { return pageStopped_; }
  // The page's developer tools opened or closed: a page paused in their debugger answers
  // nothing, so it is not watched while they are open.
  void webInspectorChanged(bool open) override;

  // Desktop notifications (window/notifications.cpp): shown through the platform; `activated`
  // gets the action of each activation (empty: its body), on the main thread, until it is
  // withdrawn or replaced under its id. One host-log line, the first time, when the desktop
  // can't show them: "notifications are off: REASON".
  void showNotification(const platform::DesktopNotification& notification,
                        std::function<void(const std::string& action)> activated);
  void withdrawNotification(const std::string& id);
  void notificationActivated(const std::string& id, const std::string& action) override;
  void notificationsUnavailable(const std::string& reason) override;
  // The page's own: allowed while the committed main-frame page is on the server's origin,
  // shown as the application's, and activating one brings the window forward and tells the
  // page; one the page closes is withdrawn.
  bool decideNotificationPermission() override;
  void webViewShowNotification(const platform::PageNotification& notification) override;
  void webViewNotificationClosed(std::uint64_t id) override;

  // ---- control/ -----------------------------------------------------------------------------
  // A JSON POST to url + path; `done` gets the reply (a JSON object, or why there is none)
  // exactly once on the main thread, never before post returns. The request owns `done`, never
  // the controller: a `done` that needs the controller holds it weakly.
  void post(const std::string& path, const nlohmann::json& body, double timeout,
            std::function<void(ControlReply)> done);
  void postClosing(const nlohmann::json& body, double timeout,
                   std::function<void(ControlReply)> done);
  void sendInvite();
  void applicationOpenURLs(const std::vector<std::string>& urls) override;
  platform::TerminateReply applicationShouldTerminate(platform::QuitCause cause) override;
  void applicationWillTerminate() override;
  bool windowShouldClose() override;
  // Under automation: the session closed the view; the window's close road, as Ctrl+W's.
  void webViewDidClose() override;
  void windowWillClose() override;

  platform::Platform& platform() const { return platform_; }

 private:
  QBDelegate(platform::Platform& platform, HostSettings settings);
  std::weak_ptr<QBDelegate> weak() { return weak_from_this(); }
  void askPage();
  void pageAnswered(unsigned generation);
  void pageStoppedResponding();
  void pageRespondsAgain();
  void personsTimeEnded();
  void showPageBar(const platform::PageBarContent& bar);
  void hidePageBar();
  void forgetPageQuestion();
  // Zoom In and Zoom Out enabled where the level can still go their way.
  void enableZoomItems();
  // The page's web process ended: whether the server's page is to be loaded again.
  bool pageEndedMayReload();

  // Downloads shown on the window (window/downloads.cpp).
  void showDownloads();
  void downloadEnded(const std::string& name, const std::optional<std::string>& failure,
                     const std::string& destination = "");
  void showDownloadBurstBar();
  // The close road's downloads question, and "Quit Anyway"'s end of the downloads.
  void askAboutDownloads();
  void cancelDownloadsForQuit();

  // The close handshake's pieces (control/close_handshake.cpp): the road's steps carried out.
  CloseRoad::Outcome closeRequested(bool quit, CloseRoad::Cause cause);
  void carryOut(const CloseRoad::Steps& steps);
  void carryOut(CloseRoad::Step step);
  void tryClosePage();
  void askServer();
  void unloadPage();
  void saveAndEnd();
  void finishRoad();
  void bringWindowForward();
  // The page's limit for a goodbye step, and the time it has left while the person is awaited.
  void startGoodbyeTimer(double seconds);
  void pauseGoodbyeTimer();
  // A page dialog shown (or refused) and its end, for the road and the person's time
  // (window/page_dialogs.cpp).
  template <class Show>
  void showPageDialog(bool counted, Show show, std::function<void()> refuse);
  // The person checked "Don't let quillbay's page show more dialogs"; a load the page did not
  // start by script lifts it.
  void refusePageDialogs();
  // The before-unload question of one of the page's own navigations.
  void runPagesOwnLeaveQuestion(std::function<void(bool leave)> done);
  void allowPageDialogs();
  bool pageDialogMayOpen();
  void pageDialogShown(platform::SheetId sheet);
  void pageDialogEnded(platform::SheetId sheet);

  platform::Platform& platform_;
  HostSettings settings_;

  // Fields, in their declared order.
  std::unique_ptr<platform::ChildProcess> task_;
  std::optional<std::string> url_;
  platform::PrivateFile log_;
  std::string logPath_;
  std::optional<AddressScanner> pending_;
  Utf8ChunkDecoder decoder_;  // carries a character cut between two output chunks
  std::optional<std::deque<std::string>> lastLines_;
  std::string urlFile_;
  std::optional<std::string> invite_;
  std::unique_ptr<platform::Timer> waitTimer_;
  // While waiting: the window folder watched, so a written address file is read at once.
  std::unique_ptr<platform::FolderWatch> addressWatch_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::unique_ptr<platform::Window> window_;
  platform::WebView* web_ = nullptr;  // owned by window_
  bool quitting_ = false;
  bool reportedProblem_ = false;  // set by fail: the run then exits 1
  bool homeUnusable_ = false;     // set by failWithoutHome: nothing is written to the home

  // The close road (control/close_road.h) and what carries out its steps: the page's goodbye
  // limit (its deadline, and the time left while the person is awaited), the quit signal's limit
  // for a question, the road's sheets, the busy question's texts, and the page dialogs up.
  CloseRoad closeRoad_;
  std::unique_ptr<platform::Timer> goodbyeTimer_;
  std::chrono::steady_clock::time_point goodbyeDeadline_;
  double goodbyeLeft_ = 0;
  std::unique_ptr<platform::Timer> questionTimer_;
  platform::SheetId pageQuestionSheet_ = 0;
  platform::SheetId busyQuestionSheet_ = 0;
  platform::SheetId downloadsQuestionSheet_ = 0;
  platform::AlertSpec busyQuestion_;
  // The page dialogs up, each with its hold on the person's time.
  std::map<platform::SheetId, std::shared_ptr<void>> pageDialogs_;
  DialogStreak dialogRun_;
  bool pageDialogsRefused_ = false;

  std::optional<std::string> committedURL_;
  // What each notification showing does when activated, oldest first; a few dozen at most.
  std::vector<std::pair<std::string, std::function<void(const std::string& action)>>>
      notificationActions_;
  bool notificationsOffLogged_ = false;

  // Download destinations handed out in this run, and their temporary names: taken even before
  // their files exist.
  std::set<std::string> handedOutDownloads_;
  // The dropped files the page was given and has not fetched yet.
  DroppedFiles droppedFiles_;
  struct RunningDownload {
    std::string url;
    std::string destination;  // empty until decided
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
  };
  std::map<platform::DownloadId, RunningDownload> downloads_;
  DownloadAdmission downloadAdmission_;
  std::set<std::string> refusedDownloadOrigins_;  // logged since the page last loaded
  size_t burstRefused_ = 0;                       // refused by the bound since its bar showed
  // Downloads that ended, shown on the downloads bar until closed (a failure) or until their
  // time passes while the bar is not held (a success).
  struct EndedDownload {
    unsigned key = 0;
    std::string name;
    std::optional<std::string> failure;
    std::string destination;
    bool mayOpen = false;
    std::unique_ptr<platform::Timer> timer;
  };
  std::vector<EndedDownload> endedDownloads_;
  unsigned endedDownloadKeys_ = 0;
  bool downloadsBarHeld_ = false;
  bool downloadsBarShown_ = false;
  void downloadsBarEvent(const platform::DownloadsBarEvent& event);
  void startEndedTimer(EndedDownload& ended);
  void forgetEndedDownload(unsigned key);
  // A page asking for thousands of opens must not flood the desktop.
  OpenLimiter outsideOpens_;
  double pageZoom_ = kActualSize;
  WheelZoom wheelZoom_;

  // The page's health.
  std::unique_ptr<platform::Timer> pageCheckTimer_;
  std::unique_ptr<platform::Timer> pageAnswerDeadline_;
  std::unique_ptr<platform::Timer> pageWaitTimer_;
  unsigned pageGeneration_ = 0;   // one per web process: a late answer of an ended one is ignored
  bool pageAsked_ = false;        // a question is out and not yet answered
  bool pageHung_ = false;         // from "stopped responding" to its answer, reload or end
  bool pageStopped_ = false;      // ended too often: not loaded again until asked
  bool pageEndedByHost_ = false;  // the next end is "Reload Page"'s own
  int personsHolds_ = 0;          // holdForThePerson's holds still held
  std::shared_ptr<void> inspectorHold_;
  bool pageClosed_ = false;  // a WebDriver session closed it (webViewDidClose)  // the developer
                             // tools show: the person's time
  PageEndCount pageEnds_;
};

}  // namespace qb
