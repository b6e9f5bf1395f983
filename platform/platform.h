// The platform layer: what the controller needs from the desktop, the web engine and the
// operating system, as one small interface with one implementation per backend
// (platform/gtk: GTK 3 + WebKitGTK 4.1; platform/headless: a GLib main loop with a simulated
// window for tests), both on the GLib layer (platform/glib) over the Linux system layer
// (platform/linux) and what is POSIX alone (platform/posix). Plain C++ only: no toolkit type
// crosses this header.
//
// Threads: every call here is made on the main thread, and every callback and delegate event
// arrives on the main thread, unless a comment says otherwise (MainLoop::post is the one call
// that any thread may make).
//
// Events flow one way: a backend reports what happened to the Delegate and carries out what the
// delegate answers; it never runs the controller's logic itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/menu.h"

namespace qb::platform {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A window frame or screen area in the window system's logical pixels. For a window it is the
// outer size the person sees without the window manager's decorations (on GTK: the window with
// its menu bar).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// An opaque colour, 8 bits a channel.
struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Color&) const = default;
};

// One colour for each appearance. Dark is the appearance pages see as
// `prefers-color-scheme: dark`; a backend shows the colour of the current one and follows changes.
struct AppearanceColors {
  Color light;
  Color dark;
  bool operator==(const AppearanceColors&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Main loop

// A repeating timer. Destroying it invalidates it.
class Timer {
 public:
  virtual ~Timer() = default;
  // The timer fires no more. Safe to call from inside its own tick, and more than once.
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

// A folder watched for changes. Destroying it stops the watch.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Any thread. Runs `work` on the main thread, after the current callback and in the order
  // posted. `work` is destroyed (captures released) even if it never runs.
  virtual void post(std::function<void()> work) = 0;
  // A repeating timer on the main loop, first firing one interval after it is made.
  virtual std::unique_ptr<Timer> scheduleRepeating(double seconds, std::function<void()> tick) = 0;
  // Runs `work` on a worker thread, so that a long computation never holds up the loop; the
  // closure it returns then runs on the main thread. `work` must touch no main-thread state.
  virtual void runInBackground(std::function<std::function<void()>()> work) = 0;
  // Watches the folder at `path`: `changed` gets the name of each entry that is created or
  // written in it, or renamed into it, as the system reports it. Nothing when the folder
  // cannot be watched.
  virtual std::unique_ptr<FolderWatch> watchFolder(
      const std::string& path, std::function<void(const std::string& name)> changed) = 0;
};

// ---------------------------------------------------------------------------------------------
// Child processes

// How a child ended: a normal exit with its exit code, or an uncaught signal with its number;
// Unknown when something else reaped it first and its status was lost (status 0 then).
struct Termination {
  enum class Reason { Exit, UncaughtSignal, Unknown };
  Reason reason = Reason::Exit;
  int status = 0;
};

// How firmly a child is asked to stop, mildest first: Interrupt lets it finish what it was doing
// (a terminal's Ctrl+C; the server saves), Terminate asks it to end now, Kill ends it without
// asking. On POSIX these are SIGINT, SIGTERM and SIGKILL.
enum class StopRequest { Interrupt, Terminate, Kill };

struct SpawnSpec {
  std::string executable;              // absolute path; no PATH search
  std::vector<std::string> arguments;  // argv[1..]; argv[0] is the executable's path
  std::string workingDirectory;
  std::vector<std::pair<std::string, std::string>> environment;  // the child's whole environment
  // Standard input is always the null device; standard output and standard error share one pipe
  // whose read end the host keeps.
  //
  // Runs in the child between fork and exec. Only async-signal-safe calls are allowed there.
  // A direct child only: a guarded child's set-up is the backend's (the guard's own group).
  void (*childSetup)(void* data) = nullptr;
  void* childSetupData = nullptr;

  // When set, the child is started through the guard program (platform/server_guard.h), which
  // outlives the host and finishes the stop road when the host ends. ChildProcess then stands
  // for the child itself: its pid, its exact end, and signals sent to its whole process group.
  // Should the guard end first, the backend finishes the road (ChildCallbacks::guardEnded).
  struct Guard {
    std::string program;  // absolute path
    double stopWait = 5.0;
    std::string addressFile;  // deleted by the guard when the host is gone
  };
  std::optional<Guard> guard;
};

struct SpawnError {
  std::string domain;  // the platform's error domain name (GLib: the GQuark's string)
  long code = 0;
  std::string message;
  // The guard program itself did not start, or said nothing in time (it was then killed);
  // `message` is then "PATH: REASON".
  bool guardFailed = false;
};

class ChildProcess {
 public:
  // Destroying the object neither signals nor waits for the child. While the main loop runs, a
  // child that ends is still reaped by its one owner (the backend), never left a zombie.
  virtual ~ChildProcess() = default;
  virtual int processIdentifier() const = 0;
  // True until the child's end has been observed (its pidfd readable or it has been reaped), or
  // until its guard was seen to end first: the backend then finishes the stop road on its own
  // and the child is no longer the caller's to stop.
  virtual bool isRunning() const = 0;
  // The child's end, once known: a direct child's once it has been reaped; a guarded child's from
  // the guard's Ended report (the guard reaps the child just after). Nothing when the guard ended
  // first.
  virtual std::optional<Termination> termination() const = 0;
  // Removes the end callback: an end found from now on is still reaped but not reported. An end
  // already posted to the loop (found by isRunning or waitForExit) is still reported.
  virtual void clearTerminationHandler() = 0;
  // Asks the child to stop unless it was already reaped (so never a reused pid). A guarded child
  // gets each request at most once, on its whole process group.
  virtual void requestStop(StopRequest request) = 0;
  void terminate() { requestStop(StopRequest::Terminate); }
  // Blocks the calling thread until the child has ended (or its guard did, as for isRunning) or
  // `seconds` have passed; returns whether it did. Wakes the moment it ends: a `poll` on the
  // child's pidfd, or on a guarded child's channel to its guard; a direct child on a kernel without
  // pidfds is looked at every 2 ms.
  virtual bool waitForExit(double seconds) = 0;
};

struct ChildCallbacks {
  // Each chunk as read from the pipe, in reading order. Not called after end of file.
  std::function<void(std::string chunk)> output;
  // Once, after the child's end is known (as for termination(): a direct child reaped, a guarded
  // child reported ended by its guard). Unordered with respect to the last output.
  std::function<void()> ended;
  // A guarded child only: once, when the guard ends before it reported the child's end, with the
  // guard's own end. `ended` is then never called; the backend finishes the stop road on the
  // child's process group itself. Not removed by clearTerminationHandler.
  std::function<void(Termination guardEnd)> guardEnded;
};

struct SpawnResult {
  std::unique_ptr<ChildProcess> process;  // set on success
  std::optional<SpawnError> error;        // set on failure
};

// ---------------------------------------------------------------------------------------------
// HTTP

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A hard limit on the whole exchange, not only on inactivity.
  double timeoutSeconds = 10.0;
  // A body longer than this counts as no answer; reading stops there. 0: no limit.
  std::size_t maxBodyBytes = 0;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Why an HTTP exchange brought no response.
struct HttpFailure {
  enum class Kind {
    Refused,   // nobody listens at the address
    TimedOut,  // the request's time limit ran out
    TooLong,   // the body passed maxBodyBytes
    Failed,    // anything else: a bad URL, a broken connection
  };
  Kind kind = Kind::Failed;
  std::string message;  // the HTTP library's own words
};

// A response of any status, or why there is none.
using HttpResult = std::variant<HttpResponse, HttpFailure>;

// ---------------------------------------------------------------------------------------------
// Alerts, sheets and panels

inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
// Any way of ending an alert other than one of its buttons (window closed, dismissed).
inline constexpr int kAlertDismissed = 0;

struct AlertButton {
  std::string title;
  // One key that presses this button besides clicking it, for example "\x1b" (Escape).
  std::string keyEquivalent;
  bool operator==(const AlertButton&) const = default;
};

struct AlertSpec {
  std::string messageText;           // the bold first line
  std::string informativeText;       // may be empty
  std::vector<AlertButton> buttons;  // in order; the first is the default (Return)
  // When set, a one-line text field (300 x 24) holding this text appears under the texts.
  std::optional<std::string> accessoryText;
  // When set, a check box with this label (off) appears under the texts.
  std::optional<std::string> checkBoxText;
};

struct AlertResult {
  int response = kAlertDismissed;  // kAlertFirstButtonReturn + button index, or kAlertDismissed
  std::string accessoryText;       // the field's text when the alert ended
  bool checked = false;            // the check box was on when the alert ended
};

struct OpenPanelOptions {
  bool allowsMultipleSelection = false;
  bool canChooseDirectories = false;
};

// Chosen file URLs ("file://..."), or nothing when the panel was cancelled.
using OpenPanelResult = std::optional<std::vector<std::string>>;

// Names a sheet of a window while it is up; never 0.
using SheetId = unsigned;

// A bar across the window above the page: not modal, so the menus, the window's close and the
// rest of the window keep working while it shows.
// The downloads bar at the window's bottom edge (Window::showDownloadsBar): a row for what runs
// (one download, or the count of several) and a row for each one that ended.
struct DownloadsBarContent {
  struct Row {
    std::string text;  // the name, the count, or a full sentence for an ended one
    // While it runs: the sizes ("1.2 MB of 5.0 MB") and the progress from 0 to 1, or nothing
    // when the whole is unknown.
    bool running = false;
    std::string sizes;
    std::optional<double> progress;
    std::vector<AlertButton> buttons;  // in order
    bool closable = false;             // a close button after them
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  // Something ended or failed: announced (an alert); else it only says how things go (a status).
  bool ended = false;
  bool operator==(const DownloadsBarContent&) const = default;
};

// What the person did on the downloads bar.
struct DownloadsBarEvent {
  enum class Kind {
    Pressed,   // `button` of `row`
    Closed,    // the close button of `row`
    Escape,    // Escape while the focus is on the bar
    Held,      // the pointer or the focus came onto the bar
    Released,  // both have left it
  };
  Kind kind = Kind::Pressed;
  size_t row = 0;
  size_t button = 0;
};

struct PageBarContent {
  std::string message;  // one full sentence
  // In order. A button whose keyEquivalent is "\x1b" is also pressed by Escape on the bar.
  std::vector<AlertButton> buttons;
  // A close button too; its press is reported as the index buttons.size().
  bool closable = false;
  bool operator==(const PageBarContent&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Desktop notifications

// A notification of the application on the desktop, under its id, name and icon.
struct DesktopNotification {
  // The caller's name for it: one shown later under the same id replaces it.
  std::string id;
  std::string title;
  std::string body;  // may be empty
  struct Button {
    std::string title;
    // What Delegate::notificationActivated reports when the button is pressed; never empty.
    std::string action;
    bool operator==(const Button&) const = default;
  };
  std::vector<Button> buttons;  // in order
  bool operator==(const DesktopNotification&) const = default;
};

// A notification the page shows (the web's `new Notification(...)`).
struct PageNotification {
  std::uint64_t id = 0;  // the engine's, unique in the run
  std::string title;
  std::string body;
};

// ---------------------------------------------------------------------------------------------
// Web view

// One download of the web view, from its start to its end; never reused in a run.
using DownloadId = std::uint64_t;

struct WebViewConfiguration {
  bool persistentDataStore = true;  // cookies and page storage outlive the process
  bool elementFullscreenEnabled = true;
  bool mediaRequiresUserAction = false;  // false: audio and video may start without a gesture
  // The engine's developer tools for the page: its "Inspect Element" item in the context menu,
  // and the inspector shown by WebView's host shortcut (Ctrl+Shift+I, F12) when the page leaves
  // the key alone. Off: neither, and those keys stay the page's.
  bool developerExtras = false;
  // A WebDriver service drives this view (a start under automation): the engine's automation is
  // allowed for it, its sessions get this view as their one browsing context (a second is
  // refused), and the page's alert, confirm and prompt are the engine's own, for the session's
  // alert commands to answer (Delegate's dialog panels are not asked); the page's question
  // before it is left is still the delegate's during WebView::tryClose and unloadPage.
  bool controlledByAutomation = false;
};

// The main-frame loads the page may make, as the navigation rules decide them: "about:", "blob:"
// and "data:" always, and http to exactly one origin (scheme, host and explicit port, compared
// exactly) once the server's address is known; nothing else.
struct MainFrameRules {
  struct Origin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Origin&) const = default;
  };
  std::optional<Origin> allowed;
  bool operator==(const MainFrameRules&) const = default;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void loadHTMLString(const std::string& html) = 0;  // no base URL
  virtual void loadURL(const std::string& url) = 0;
  // Holds every later main-frame load to `rules`, below the page where the engine allows it: a
  // load they refuse sends no request, and is reported as a main-frame navigation action
  // (Delegate::decidePolicyForNavigationAction) whose answer the backend then carries out. Loads
  // asked for after this call are held to the new rules; a backend that needs time to put them
  // in place holds back the first response until they are.
  virtual void confineMainFrame(const MainFrameRules& rules) = 0;
  // What the view paints before the page has painted and where the page paints nothing: these
  // colours, or with nothing the engine's own opaque white.
  virtual void setBackgroundColors(const std::optional<AppearanceColors>& colors) = 0;
  // As setBackgroundColors, for the page of a later loadURL from its first frame on: until then
  // the view keeps the colours it has, so no frame between the page shown now and that one is in
  // a third colour (an engine may show the background alone while it starts the new page).
  virtual void setBackgroundColorsAfterFirstPaint(
      const std::optional<AppearanceColors>& colors) = 0;
  // Checks the spelling of every editable field of the page with the dictionaries of these
  // languages (names from Platform::spellingDictionaries); empty: no spell checking. A backend
  // may put the dictionaries in place once the first page has shown.
  virtual void setSpellCheckingLanguages(const std::vector<std::string>& languages) = 0;
  // The whole page (not only its text) at this factor of its own size.
  virtual void setZoomLevel(double level) = 0;

  // The page's goodbye before a close. Each `done` runs at most once, later, on the main thread.
  // A page that does not answer (a script that never returns) may never call it, so the caller
  // bounds the wait; an engine may also answer for it (WebKitGTK gives a process that does not
  // answer 50 ms, then says the page may close). A later call replaces an unanswered one, whose
  // `done` is then dropped.
  //
  // Runs the page's beforeunload: done(true) when the page may be left (it asked nothing, or the
  // person chose to leave at Delegate::runBeforeUnloadConfirmPanel), done(false) when it stays.
  // The page itself stays as it is either way.
  virtual void tryClose(std::function<void(bool mayClose)> done) = 0;
  // Replaces the page with an empty one that does not keep it in the engine's back/forward
  // cache, so that its pagehide and unload handlers run and what they send leaves; done() once
  // the empty page has taken its place.
  virtual void unloadPage(std::function<void()> done) = 0;
  // Asks the page's web process something trivial, so that the engine notices when it does not
  // answer (Delegate::webViewResponsivenessChanged). `answered` runs once on the main thread when
  // the process has answered; never while it is stuck, nor once it has ended.
  virtual void askPage(std::function<void()> answered) = 0;
  // Ends the page's web process at once; the end reaches the delegate as any other
  // (Delegate::webViewWebContentProcessDidTerminate). Nothing when no process runs.
  virtual void terminateWebProcess() = 0;
  // Discards the page, as a browser does with a tab a WebDriver session closed: the engine
  // closes it (it is no browsing context of the session's any more), nothing of it reaches the
  // delegate from now on, and every later call on the view does nothing. The window stays.
  virtual void closePage() = 0;

  // The page's notifications. Every web process started from now on begins with notifications
  // allowed to this origin ("http://HOST:PORT"), without asking
  // Delegate::decideNotificationPermission; nothing: none begins with any allowed.
  virtual void allowNotificationsFrom(const std::optional<std::string>& origin) = 0;
  // Tells the page that the person activated its notification (its `click` event). Nothing when
  // the page no longer has it.
  virtual void clickPageNotification(std::uint64_t id) = 0;
  // Cancels a running download: it ends as failed, cancelledByHost, and what it wrote is gone.
  // Nothing for one that has ended.
  virtual void cancelDownload(DownloadId id) = 0;
};

// ---------------------------------------------------------------------------------------------
// Window

class Window {
 public:
  virtual ~Window() = default;
  virtual Rect frame() const = 0;
  virtual void setFrame(const Rect& frame) = 0;
  // The frame that holds a content area of the given rectangle.
  virtual Rect frameRectForContentRect(const Rect& content) const = 0;
  virtual void center() = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setMinSize(const Size& size) = 0;
  // From now on the frame is saved under this name; a frame saved earlier is applied at once.
  virtual void setFrameAutosaveName(const std::string& name) = 0;
  // Stores the current frame under the name. Works after the window has closed too (the frame
  // it last had is used).
  virtual void saveFrameUsingName(const std::string& name) = 0;
  // The page's zoom, kept as text beside the frame saved under the autosave name (one level for
  // every page). Nothing when no autosave name is set or nothing was saved.
  virtual std::optional<std::string> savedPageZoom() const = 0;
  virtual void savePageZoom(const std::string& text) = 0;
  virtual bool isMiniaturized() const = 0;
  virtual void miniaturize() = 0;
  virtual void deminiaturize() = 0;
  // Shows the window (the request reaches the window system before this returns), in front, as
  // the key window.
  virtual void makeKeyAndOrderFront() = 0;
  // The window's own background: what shows before anything in it has painted, and behind the
  // menu bar. Set before the window is first shown, so its first frame is already in it. The
  // window's dialogs keep the desktop's colours.
  virtual void setBackgroundColors(const AppearanceColors& colors) = 0;
  // Closes without asking Delegate::windowShouldClose; Delegate::windowWillClose follows.
  virtual void close() = 0;
  virtual bool isVisible() const = 0;

  // The one web view that fills the window; made once.
  virtual WebView& createWebView(const WebViewConfiguration& configuration) = 0;

  // Window-modal; returns at once and calls `done` once, later, on the main thread. The id
  // names the sheet while it is up (endSheet).
  virtual SheetId beginSheet(const AlertSpec& alert, std::function<void(AlertResult)> done) = 0;
  virtual SheetId beginOpenPanelSheet(const OpenPanelOptions& options,
                                      std::function<void(OpenPanelResult)> done) = 0;
  // The print dialog for the page's latest print request (Delegate::runPrintPanel), as a sheet:
  // Print prints the page as it is then, Cancel prints nothing; `done` once either way, later.
  virtual SheetId beginPrintSheet(std::function<void()> done) = 0;
  // Ends a sheet still up as if the person had answered `result` (an open panel, a print
  // dialog: cancelled);
  // its `done` runs later, from the loop, as an answer's does. Nothing when it has ended.
  virtual void endSheet(SheetId sheet, const AlertResult& result) = 0;

  // Shows the bar above the page (replacing one that shows); `pressed` gets the index of each
  // button pressed, on the main thread, until the bar is hidden or replaced. The bar and the
  // page take turns at the keyboard focus with F6.
  virtual void showPageBar(const PageBarContent& bar,
                           std::function<void(size_t button)> pressed) = 0;
  // Hides the bar; nothing when none shows.
  virtual void hidePageBar() = 0;

  // Shows `text` (the page's zoom level) over the page for `seconds`, a small overlay in the
  // desktop's look, named by the text for a screen reader; a later call replaces it.
  virtual void showZoomLevel(const std::string& text, double seconds) = 0;
  // The bar that says the page's downloads were refused: as the page bar, below it when both
  // show, and reached by F6 after it.
  virtual void showDownloadsRefusedBar(const PageBarContent& bar,
                                       std::function<void(size_t button)> pressed) = 0;
  virtual void hideDownloadsRefusedBar() = 0;
  // The downloads bar at the bottom edge, in the desktop's look: the page's view shrinks by its
  // height. A later call updates it (in place when only sizes and progress changed); `event`
  // gets what the person does on it, on the main thread, until it is hidden or replaced.
  virtual void showDownloadsBar(const DownloadsBarContent& bar,
                                std::function<void(const DownloadsBarEvent&)> event) = 0;
  virtual void hideDownloadsBar() = 0;
  // Whether the window has the keyboard focus of the desktop.
  virtual bool isKeyWindow() const = 0;
};

// ---------------------------------------------------------------------------------------------
// Events that reach the controller

enum class TerminateReply { Cancel = 0, Now = 1, Later = 2 };

// What asked the application to quit: the person (a menu, a key, the last window closed), or a
// quit signal of the system (SIGTERM, SIGINT, SIGHUP: a logout, a shutdown, a closed terminal),
// for which nobody may be there to answer a question.
enum class QuitCause { Person, Signal };

struct NavigationAction {
  std::optional<std::string> url;  // the request's URL
  bool hasTargetFrame = true;      // false for a request for a new window
  bool targetIsMainFrame = true;
  // False when the engine cannot tell which frame the navigation loads into. It may then go
  // ahead: the main frame's loads are held to the rules of WebView::confineMainFrame, and one they
  // refuse comes back as a main-frame action of its own.
  bool targetFrameKnown = true;
  bool shouldPerformDownload = false;  // the page asked for this to be saved, not shown
  // The person started it (a link clicked, a form sent, with a gesture), not a script of the page.
  bool startedByPerson = false;
};

enum class NavigationActionPolicy { Cancel = 0, Allow = 1, Download = 2 };

// What the person asked of the page's zoom, by its menu item or a key the page left alone.
enum class PageZoomChange { In, Out, ActualSize };

// The find bar counts the page's matches up to this many.
inline constexpr unsigned kFindMatchLimit = 1000;

struct NavigationResponse {
  std::optional<std::string> url;
  bool isMainFrame = true;
  bool canShowMIMEType = true;
  // The type of the response's Content-Disposition header as the platform's HTTP library reads
  // it ("attachment", "inline", ...; case and surrounding blanks as sent); nothing when the
  // header is absent or can't be read.
  std::optional<std::string> contentDisposition;
};

enum class NavigationResponsePolicy { Cancel = 0, Allow = 1, Download = 2 };

// A download the engine is about to run: nothing of it is fetched into a file yet.
struct DownloadStart {
  DownloadId id = 0;
  std::string url;  // the request's URL
  // It came from the person's own action: a navigation the engine counts as a user gesture
  // (matched by URL, one action for one download), or the context menu's save items.
  bool byThePerson = false;
};

// The response of a download, when its destination is to be decided.
struct DownloadResponse {
  DownloadId id = 0;
  std::optional<std::string> suggested;  // the suggested file name
  // The number of bytes still to come, when the response says it and it is what will be written
  // (not with a Content-Encoding); nothing otherwise.
  std::optional<std::uint64_t> length;
};

// A download that ended without its file.
struct DownloadFailure {
  DownloadId id = 0;
  std::string destination;  // the path handed out for it; empty when none was asked for yet
  std::string url;          // what was being downloaded
  std::string message;      // the engine's own words
  // The host cancelled it itself (no destination could be given), not a failure of the download.
  bool cancelledByHost = false;
};

struct NavigationError {
  std::string domain;
  long code = 0;
  // The platform's "the load was cancelled" error (a cancelled load, not a failure).
  bool cancelled = false;
};

// ---- files dropped on the page from outside ----

// The scheme of the addresses the page fetches dropped files from; the backend serves it, from
// the window's process, with what Delegate::openDroppedFile answers.
inline constexpr const char* kDroppedFileScheme = "quillbay-drop";

// One entry of a drop's URI list.
struct DroppedItem {
  std::string uri;  // as the drag gave it
  // The file on this machine the URI names, as the platform reads a local URI; nothing for any
  // other URI.
  std::optional<std::string> localPath;
  // The type a browser would give the file by its name; empty when it has none.
  std::string mimeType;
};

// What lay under the pointer when the drop came, as the page's documents tell it.
struct DropPoint {
  enum class Kind {
    Document,    // an element of the main document or of an inner frame of its origin
    FileInput,   // an <input type=file>: its drop is the engine's
    OtherFrame,  // an inner frame of another origin, which the window can't look into
    Unknown,     // nothing yet known (no answer from the page so far)
  };
  Kind kind = Kind::Unknown;
  std::string origin;  // Document and FileInput: the origin of the document under the pointer
};

struct FileDrop {
  std::vector<DroppedItem> items;
  DropPoint point;
  // Whether the page took the drag (prevented its dragover): otherwise the drag's action is none.
  bool accepted = false;
};

// A dropped file as the page is to get it: its bytes at `url`, fetchable once.
struct GivenFile {
  std::string url;
  std::string name;
  std::string mimeType;
  std::int64_t lastModified = 0;  // milliseconds since 1970, as a page's File has it
  bool operator==(const GivenFile&) const = default;
};

// A request for a dropped file's bytes, and the answer that lets the backend serve them.
struct DroppedFileRequest {
  std::string url;
  std::optional<std::string> origin;  // the request's Origin header
};
struct DroppedFileAnswer {
  std::string path;
  std::string mimeType;     // empty: none given
  std::string allowOrigin;  // the one origin the response is shared with (CORS)
};

// The controller's side of every platform event. Backends hold the delegate without owning it.
class Delegate {
 public:
  virtual ~Delegate() = default;

  // Application
  virtual void applicationDidFinishLaunching() = 0;
  virtual void applicationOpenURLs(const std::vector<std::string>& urls) = 0;
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
  virtual TerminateReply applicationShouldTerminate(QuitCause cause) = 0;
  virtual void applicationWillTerminate() = 0;

  // Window
  virtual bool windowShouldClose() = 0;
  virtual void windowWillClose() = 0;

  // Navigation; each decision is returned before the call returns.
  virtual NavigationActionPolicy decidePolicyForNavigationAction(const NavigationAction&) = 0;
  virtual NavigationResponsePolicy decidePolicyForNavigationResponse(const NavigationResponse&) = 0;
  virtual void webViewWebContentProcessDidTerminate() = 0;
  // The engine's own judgement of the page's web process: false when it did not answer in time
  // something the window sent it, true when it answers again.
  virtual void webViewResponsivenessChanged(bool responsive) { (void)responsive; }
  // The page's developer tools (WebViewConfiguration::developerExtras) opened or closed.
  virtual void webInspectorChanged(bool open) { (void)open; }
  // The engine asks for the view to be closed outside a WebView::tryClose: the page's own
  // window.close(), or a WebDriver session closing its browsing context (controlledByAutomation).
  virtual void webViewDidClose() {}
  virtual void didFailNavigation(const NavigationError& error) = 0;             // committed
  virtual void didFailProvisionalNavigation(const NavigationError& error) = 0;  // provisional
  // A request for a new window (target=_blank, window.open). No view is ever created.
  virtual void createWebView(const NavigationAction& action) = 0;
  // The main frame committed a page at `url`; `byThePage` when the page's own script started
  // that navigation (not the host's load, nor one of the person's actions).
  virtual void mainFrameCommitted(const std::string& url, bool byThePage) {
    (void)url;
    (void)byThePage;
  }

  // Whether the page's context menu may offer to save what is at `url` (a link's, an image's or
  // a media element's address); its items that hand the address on or copy it stay either way.
  // Not asked: nothing is offered.
  virtual bool mayDownloadFromContextMenu(const std::string& url) {
    (void)url;
    return false;
  }

  // The page's zoom: a zoom key the page did not handle, and Ctrl+wheel in notches (up, zooming
  // in, positive; smooth scrolling gives fractions).
  virtual void changePageZoom(PageZoomChange change) { (void)change; }
  virtual void scrollPageZoom(double notches) { (void)notches; }

  // What the find bar says beside its entry when the page has `matches` matches of its text, or
  // with nothing more than kFindMatchLimit. Not answered: no count shows.
  virtual std::string findMatchCountText(std::optional<unsigned> matches) {
    (void)matches;
    return {};
  }

  // Downloads. Whether a download may run at all, asked before anything of it is written; a
  // refused one is cancelled and reported to no other event.
  virtual bool downloadShouldStart(const DownloadStart& start) {
    (void)start;
    return true;
  }
  // The absolute destination path; empty cancels the download (reported as the host's own
  // cancel).
  virtual std::string decideDownloadDestination(const DownloadResponse& response) = 0;
  // Bytes received so far, and the whole when known; at most about ten times a second.
  virtual void downloadProgressed(DownloadId id, std::uint64_t received,
                                  std::optional<std::uint64_t> total) {
    (void)id;
    (void)received;
    (void)total;
  }
  virtual void downloadDidFinish(DownloadId id) = 0;
  // A download ended without its file (a folder that can't be made or written, a full disk, a
  // broken transfer, or the host's own cancel); what was written of it is gone.
  virtual void downloadDidFail(const DownloadFailure& failure) = 0;

  // The context menu of a link at `url`: whether its "Open Link" is the host's own, which
  // loads the link in the view whatever the link's target (openLinkInView when chosen), in
  // place of the engine's, which follows the target. Not asked: the engine's stays.
  virtual bool mayOpenLinkInView(const std::string& url) {
    (void)url;
    return false;
  }
  virtual void openLinkInView(const std::string& url) { (void)url; }

  // A main-frame page committed (the view shows it from now on), with its URL.
  virtual void didCommitNavigation(const std::string& url) { (void)url; }

  // The page's notifications: whether the page may show them (asked when it requests the
  // permission; the engine itself refuses inner frames of other origins), one it shows, and one
  // it closed or that went with its page.
  virtual bool decideNotificationPermission() { return false; }
  virtual void webViewShowNotification(const PageNotification& notification) { (void)notification; }
  virtual void webViewNotificationClosed(std::uint64_t id) { (void)id; }

  // Desktop notifications (Platform::showNotification): the person activated one, its body
  // (`action` empty) or one of its buttons (that button's action); and the desktop could not
  // show one, with the reason ("no session bus", "no notification service on the session bus").
  virtual void notificationActivated(const std::string& id, const std::string& action) {
    (void)id;
    (void)action;
  }
  virtual void notificationsUnavailable(const std::string& reason) { (void)reason; }

  // Files dropped on the page from outside, at the drop: the files the page is to get, in order
  // (the backend then gives them to the page in one drop event of its own and the engine's drop
  // does not happen), or none: the drop is the engine's, as it would be without the host.
  virtual std::vector<GivenFile> filesForDrop(const FileDrop& drop) {
    (void)drop;
    return {};
  }
  // The page fetches a given file: what to serve, or nothing (the request fails).
  virtual std::optional<DroppedFileAnswer> openDroppedFile(const DroppedFileRequest& request) {
    (void)request;
    return std::nullopt;
  }

  // Page dialogs; each `done` is called exactly once, later, on the main thread.
  virtual void runJavaScriptAlertPanel(const std::string& message, std::function<void()> done) = 0;
  virtual void runJavaScriptConfirmPanel(const std::string& message,
                                         std::function<void(bool)> done) = 0;
  virtual void runJavaScriptTextInputPanel(
      const std::string& prompt, const std::optional<std::string>& defaultText,
      std::function<void(std::optional<std::string>)> done) = 0;
  virtual void runOpenPanel(const OpenPanelOptions& options,
                            std::function<void(OpenPanelResult)> done) = 0;
  // The page's beforeunload asks to stay, for a close (WebView::tryClose) or for one of the
  // page's own navigations; done(true) leaves the page, done(false) keeps it.
  virtual void runBeforeUnloadConfirmPanel(std::function<void(bool leave)> done) = 0;
  // The page asked to print (its print() has returned already): the delegate shows the print
  // dialog (Window::beginPrintSheet), or does nothing to refuse it.
  virtual void runPrintPanel() {}
};

// ---------------------------------------------------------------------------------------------
// The backend

class Platform {
 public:
  virtual ~Platform() = default;

  // The delegate receives every event from now on. Held weakly: once it is gone, events are
  // dropped.
  virtual void setDelegate(std::weak_ptr<Delegate> delegate) = 0;

  // Runs the main loop until the application has terminated; returns the exit status.
  // applicationDidFinishLaunching is its first event.
  virtual int run() = 0;

  // Application
  // Starts a terminate request: asks Delegate::applicationShouldTerminate and acts on its reply
  // (Now: applicationWillTerminate, then the end; Later: wait for
  // replyToApplicationShouldTerminate while the loop keeps serving work and sheets).
  virtual void terminate(QuitCause cause = QuitCause::Person) = 0;
  virtual void replyToApplicationShouldTerminate(bool shouldTerminate) = 0;
  virtual void activateIgnoringOtherApps() = 0;

  // Application-modal alert: runs a nested loop and returns the response once answered.
  virtual int runModalAlert(const AlertSpec& alert) = 0;

  // Workspace: the person's default program for a URL; the file browser for a folder.
  virtual void openURL(const std::string& url) = 0;
  virtual void openFolder(const std::string& path) = 0;
  // A file: opened by the desktop's default program for its type; shown selected in the file
  // manager (else its folder opened); whether the desktop would run it as a program.
  virtual void openFile(const std::string& path) = 0;
  virtual void showFileInFolder(const std::string& path) = 0;
  virtual bool fileWouldRun(const std::string& path) = 0;

  // The desktop's own download folder as the person's settings name it (on Linux the XDG user
  // folders: XDG_DOWNLOAD_DIR in user-dirs.dirs), or nothing where none is set. Not created.
  virtual std::optional<std::string> desktopDownloadFolder() = 0;
  // The bytes this user may still write on the file system that holds `path`, or nothing when
  // it can't be read.
  virtual std::optional<std::uint64_t> freeSpace(const std::string& path) = 0;

  // The main screen's usable area (without panels and docks), or nothing without a screen.
  virtual std::optional<Rect> mainScreenVisibleFrame() = 0;
  // The main window, with its content area of the given size; not shown until
  // makeKeyAndOrderFront. Its events go to the delegate.
  virtual std::unique_ptr<Window> makeWindow(const Rect& contentRect) = 0;

  // Shows a notification on the desktop, whether or not the window has the focus, with no sound
  // of its own. Activating it reaches Delegate::notificationActivated while the application
  // runs. Where the desktop can't show notifications nothing shows, and each one not shown is
  // reported to Delegate::notificationsUnavailable, later, from the loop.
  virtual void showNotification(const DesktopNotification& notification) = 0;
  // Takes the notification of this id off the desktop; nothing when none shows.
  virtual void withdrawNotification(const std::string& id) = 0;

  // The spelling dictionaries installed, by language ("en_US", "de"); read when asked.
  virtual std::vector<std::string> spellingDictionaries() = 0;

  // Installs the menu bar and the host's shortcuts; called once, before the delegate exists.
  virtual void setMainMenu(const MenuBar& menuBar) = 0;
  // Enables or disables the menu item of `action` and its shortcut. Every item is enabled (or,
  // where the desktop has no such thing, disabled) by the backend until this is called.
  virtual void setActionEnabled(StandardAction action, bool enabled) = 0;

  virtual MainLoop& mainLoop() = 0;

  // Starts a child process. Every callback is in place before the main loop runs again (the
  // child may already run, but nothing of it is dispatched before), so no output and no end can
  // be missed.
  virtual SpawnResult launch(const SpawnSpec& launchSpec, ChildCallbacks callbacks) = 0;

  // One HTTP exchange with a fresh client: no proxy whatever the environment says, no cookies,
  // no cache. `done` runs exactly once on the main thread, never before send returns, with the
  // response, or why there is none (refused, over the time limit, too long, broken).
  virtual void sendHttp(const HttpRequest& request, std::function<void(HttpResult)> done) = 0;
};

}  // namespace qb::platform
