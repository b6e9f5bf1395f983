// Internals of the GTK 3 + WebKitGTK 4.1 backend, shared by its source files only.
//
// Ownership: GtkPlatform owns the GtkApplication; the controller owns the one GtkMainWindow (a
// platform::Window), which owns its GtkApplicationWindow (kept referenced until the object dies,
// so the frame and the view outlive a close) and the GtkWebViewHost. Every reference an object
// keeps is a glib::GRef (platform/glib/owned.h) dropped with it; handlers connected with the
// object as their data are disconnected in its destructor, before any reference goes. Everything
// runs on the main thread; every GTK/WebKit callback enters C++ through glib::invokeGuarded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include "platform/glib/main_loop.h"
#include "platform/glib/owned.h"
#include "platform/glib/quit_signals.h"
#include "platform/gtk/gtk_downloads_bar.h"
#include "platform/gtk/gtk_file_drops.h"
#include "platform/gtk/gtk_find_bar.h"
#include "platform/gtk/gtk_page_bar.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/sandbox_probe.h"
#include "platform/platform.h"
#include "platform/terminate_request.h"

namespace qb::platform::gtk {

class GtkMainWindow;

// The menu bar's items are actions of the application ("app.<name>"); null for an action with no
// item.
const char* actionName(StandardAction action);
bool isUnavailableAction(StandardAction action);
// A key stroke in GTK's accelerator syntax ("<Primary><Shift>g"); the first key of an action's
// shortcut, or empty.
std::string acceleratorFor(const KeyStroke& stroke);
std::string acceleratorFor(const MenuBar& bar, StandardAction action);
// The stroke of a key event, and whether Shift only made its symbol; nothing for a stroke that no
// shortcut can have.
std::optional<KeyStroke> strokeOf(const GdkEventKey& event, bool* shiftTyped);

// One id for the application: its D-Bus name, launcher entry, icon, AppStream component, and the
// window's Wayland app_id and X11 class.
inline constexpr const char* kApplicationId = "org.quillbay.Host";
// The name people read, and the name of the folders that hold the web view's data and cache.
inline constexpr const char* kProgramName = "quillbay";

// The web view's cache folder, in the person's cache home: ~/.cache/quillbay.
std::string webCacheFolder();
// This program's own cache home (XDG_CACHE_HOME), inside the web view's cache folder: WebKit's
// sandbox gives the page's process the whole cache home it finds, so it finds this one and none
// of the person's other caches.
std::string ownCacheHome();

// A web context whose cookies, page storage and cache outlive the process, in the folders this
// program has always used; its web processes run in WebKit's sandbox when `sandboxed`.
WebKitWebContext* newPersistentWebContext(bool sandboxed);

// Whether pages see the dark appearance (`prefers-color-scheme: dark`), by WebKit's own rule:
// the prefer-dark setting, else GTK_THEME when set, else the theme's name.
bool prefersDarkAppearance(bool preferDarkSetting, const char* themeVariable,
                           const char* themeName);
// The same, from the default GtkSettings and this process's GTK_THEME.
bool appearanceIsDark();
const Color& colorForAppearance(const AppearanceColors& colors);
GdkRGBA rgbaOf(const Color& color);

// Calls `changed` when a setting that decides the appearance changes; stops when destroyed.
class AppearanceWatch {
 public:
  explicit AppearanceWatch(std::function<void()> changed);
  ~AppearanceWatch();
  AppearanceWatch(const AppearanceWatch&) = delete;
  AppearanceWatch& operator=(const AppearanceWatch&) = delete;

 private:
  static void onNotify(GObject*, GParamSpec*, gpointer self);
  glib::GRef<GtkSettings> settings_;
  std::function<void()> changed_;
};

class GtkPlatform final : public Platform {
 public:
  GtkPlatform(std::vector<std::string> arguments, bool underAutomation);
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  void setDelegate(std::weak_ptr<Delegate> delegate) override { delegate_ = std::move(delegate); }
  int run() override;
  void terminate(QuitCause cause = QuitCause::Person) override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  void activateIgnoringOtherApps() override;
  int runModalAlert(const AlertSpec& alert) override;
  void openURL(const std::string& url) override;
  void openFolder(const std::string& path) override;
  std::optional<std::string> desktopDownloadFolder() override;
  std::optional<std::uint64_t> freeSpace(const std::string& path) override;
  void openFile(const std::string& path) override;
  void showFileInFolder(const std::string& path) override;
  bool fileWouldRun(const std::string& path) override;
  std::optional<Rect> mainScreenVisibleFrame() override;
  void showNotification(const DesktopNotification& notification) override;
  void withdrawNotification(const std::string& id) override;
  std::vector<std::string> spellingDictionaries() override;
  std::unique_ptr<Window> makeWindow(const Rect& contentRect) override;
  void setMainMenu(const MenuBar& menuBar) override;
  void setActionEnabled(StandardAction action, bool enabled) override;
  bool actionEnabled(StandardAction action) const;
  MainLoop& mainLoop() override { return loop_; }
  SpawnResult launch(const SpawnSpec& launchSpec, ChildCallbacks callbacks) override;
  void sendHttp(const HttpRequest& request, std::function<void(HttpResult)> done) override;

  std::shared_ptr<Delegate> delegate() const { return delegate_.lock(); }
  // What a menu item does, reached by its item or its shortcut.
  void performAction(StandardAction action);
  void setNoticeHandler(std::function<void(const std::string&)> handler) {
    noticeHandler_ = std::move(handler);
  }
  bool runsAlone() const { return runsAlone_; }
  // Starts the sandbox check early, so that it runs while the application starts.
  void setSandboxProbe(std::unique_ptr<SandboxProbe> probe) { sandboxProbe_ = std::move(probe); }
  // Whether the page's web process may run in WebKit's sandbox: waits for the check the first
  // time (starting it if nobody did), and says once in the host log why not when it may not.
  bool pageSandboxAllowed();

  GtkApplication* application() const { return app_; }
  const MenuBar& menuBar() const { return menuBar_; }
  // The window made by makeWindow while it exists (it unregisters itself when destroyed).
  GtkMainWindow* mainWindow() const { return mainWindow_; }
  void forgetWindow(GtkMainWindow* window) {
    if (mainWindow_ == window) mainWindow_ = nullptr;
  }

 private:
  static void onStartup(GApplication* app, gpointer self);
  static void onActivate(GApplication* app, gpointer self);
  static void onOpen(GApplication* app, GFile** files, gint count, const gchar* hint,
                     gpointer self);
  static void onAction(GSimpleAction* action, GVariant* parameter, gpointer self);
  // ---- desktop notifications (GNotification) ----
  static void onNotificationAction(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void onNotificationServiceAnswer(GObject* bus, GAsyncResult* result, gpointer self);
  void sendNotification(const DesktopNotification& notification);
  void notificationsOff(const std::string& reason);
  void finishLaunching();
  void endApplication();
  void showAboutPanel();
  void notice(const std::string& text);

  std::vector<std::string> arguments_;
  glib::GlibMainLoop loop_;
  std::weak_ptr<Delegate> delegate_;
  std::function<void(const std::string&)> noticeHandler_;
  MenuBar menuBar_;
  GtkMainWindow* mainWindow_ = nullptr;
  bool launched_ = false;
  bool held_ = false;
  TerminateRequest termination_{[this] { endApplication(); }};
  bool runsAlone_ = false;
  bool underAutomation_ = false;
  int exitStatus_ = 0;
  std::unique_ptr<glib::QuitSignals> quitSignals_;
  std::unique_ptr<SandboxProbe> sandboxProbe_;
  bool sandboxNoticed_ = false;
  // Whether the session bus has a notification service, asked once, at the first notification;
  // those shown meanwhile wait for the answer.
  enum class NotificationService { Unknown, Asking, Present, Absent };
  NotificationService notificationService_ = NotificationService::Unknown;
  std::string notificationsOffReason_;
  std::vector<DesktopNotification> notificationsWaiting_;
  glib::GRef<GCancellable> notificationServiceQuestion_;
  // Last, so it is let go first, right after the destructor has disconnected it.
  glib::GRef<GtkApplication> app_;
};

// The page view inside the main window.
class GtkWebViewHost final : public WebView {
 public:
  GtkWebViewHost(GtkPlatform& platform, const WebViewConfiguration& configuration);
  ~GtkWebViewHost() override;
  GtkWebViewHost(const GtkWebViewHost&) = delete;
  GtkWebViewHost& operator=(const GtkWebViewHost&) = delete;

  void loadHTMLString(const std::string& html) override;
  void loadURL(const std::string& url) override;
  void confineMainFrame(const MainFrameRules& rules) override;
  void setBackgroundColors(const std::optional<AppearanceColors>& colors) override;
  void setBackgroundColorsAfterFirstPaint(const std::optional<AppearanceColors>& colors) override;
  void setSpellCheckingLanguages(const std::vector<std::string>& languages) override;
  void setZoomLevel(double level) override;
  void tryClose(std::function<void(bool mayClose)> done) override;
  void unloadPage(std::function<void()> done) override;
  void askPage(std::function<void()> answered) override;
  void terminateWebProcess() override;
  void closePage() override;
  void allowNotificationsFrom(const std::optional<std::string>& origin) override;
  void clickPageNotification(std::uint64_t id) override;
  void cancelDownload(DownloadId id) override;
  // The application ends: the page's web process is ended now, stuck or not, and nothing of the
  // view reaches the delegate any more.
  void endWebProcess();

  WebKitWebView* view() const { return view_; }
  // The page's latest print request, once (null when there is none).
  glib::GRef<WebKitPrintOperation> takePrintRequest();
  // Whether the main frame's rules are in force below the page (a content filter).
  bool mainFrameFilterInPlace() const { return filterInPlace_; }
  void executeEditingCommand(const char* command);
  // Shows the page's developer tools; false, doing nothing, when they are not on
  // (WebViewConfiguration::developerExtras).
  bool showInspector();

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer self);
  static void onResponsiveChanged(GObject*, GParamSpec*, gpointer self);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
  static gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer self);
  // Drops the items that would save a link, image or media element whose address the delegate
  // does not allow to be downloaded.
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer self);
  // Puts the host's own "Open Link" in the place of WebKit's for a link the delegate opens in
  // the view.
  void openLinksInView(WebKitContextMenu* menu, WebKitHitTestResult* hit, Delegate& delegate);
  // A menu whose spelling items WebKit greyed out: true when it is not to be shown, because it is
  // asked for again with the misspelled word selected.
  bool askAgainWithTheWordSelected(WebKitContextMenu* menu);
  // The page agreed to be left (WebKit's answer to try-close); a page's own window.close()
  // arrives the same way and does nothing.
  static void onClose(WebKitWebView*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  // Under automation: the session's name and version, and this view as its browsing context.
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* onAutomationWantsView(WebKitAutomationSession*, gpointer self);
  static gboolean onInspectorOpened(WebKitWebInspector*, gpointer self);
  static void onInspectorClosed(WebKitWebInspector*, gpointer self);
  void inspectorChanged(bool open);
  void answerTryClose(bool mayClose);
  // ---- the page's notifications ----
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean onShowNotification(WebKitWebView*, WebKitNotification*, gpointer self);
  static void onNotificationClosed(WebKitNotification*, gpointer self);
  static void onInitializeNotificationPermissions(WebKitWebContext*, gpointer self);
  static void onDownloadStarted(WebKitWebContext*, WebKitDownload*, gpointer self);
  static gboolean onDecideDestination(WebKitDownload*, gchar* suggested, gpointer self);
  static void onDownloadFailed(WebKitDownload*, GError*, gpointer self);
  static void onDownloadFinished(WebKitDownload*, gpointer self);
  void showBackground();
  // At a commit: the colours waiting for the page, when it is not an about: page.
  void takeBackgroundForCommittedPage();
  // ---- spelling (see setSpellCheckingLanguages) ----
  static gboolean onDrawnAfterFirstLoad(GtkWidget*, cairo_t*, gpointer self);
  static gboolean onSpellingDue(gpointer self);
  void applySpellingLanguages();

  GtkPlatform& platform_;
  // The view goes before its context.
  glib::GRef<WebKitWebContext> context_;
  glib::GRef<WebKitWebView> view_;  // sunk
  // Files dropped from outside (gtk_file_drops.h); goes before the view.
  std::unique_ptr<FileDropTarget> fileDrops_;
  gulong downloadStartedHandler_ = 0;
  gulong notificationPermissionsHandler_ = 0;
  std::optional<std::string> notificationOrigin_;
  // The page's notifications until they close.
  std::map<std::uint64_t, glib::GRef<WebKitNotification>> notifications_;
  struct RunningDownload {
    glib::GRef<WebKitDownload> download;
    DownloadId id = 0;
    gint64 reportedAt = 0;  // the last progress reported, monotonic microseconds
  };
  std::map<WebKitDownload*, RunningDownload> downloads_;  // while they run
  DownloadId lastDownload_ = 0;
  static void onDownloadReceivedData(WebKitDownload*, guint64 length, gpointer self);
  // Navigations the engine counted as the person's gestures, by URL, each good for one download
  // or one page; and the downloads the context menu's save items started.
  std::map<std::string, int> gestureURLs_;
  // The engine counts every navigation a click's handler starts as the gesture's: one press of
  // a key or a button on the view is one action of the person, good for one navigation.
  unsigned personInputs_ = 0;
  unsigned inputOfLastGesture_ = 0;
  static gboolean onPersonInput(GtkWidget*, GdkEvent*, gpointer self);
  bool takeGesture(const std::string& url);
  std::set<WebKitDownload*> contextMenuDownloads_;
  std::optional<std::string> contextMenuDownloadURL_;  // being started by the context menu
  // The host's own loadURL: its commit is the page loading, not the page's script.
  bool hostLoadPending_ = false;
  void saveFromContextMenu(const std::string& url);
  // A download decision makes WebKit end the navigation with a policy error; that one is no
  // failure of the page.
  bool expectInterruptedLoad_ = false;
  std::optional<AppearanceColors> background_;
  std::unique_ptr<AppearanceWatch> appearanceWatch_;  // while background_ is set
  // Colours waiting for the next page other than about: to commit.
  std::optional<std::optional<AppearanceColors>> backgroundAfterFirstPaint_;
  // The goodbye's answers still awaited.
  std::function<void(bool)> tryCloseDone_;
  std::function<void()> unloadDone_;
  // The page's latest print request not yet taken by a print dialog.
  glib::GRef<WebKitPrintOperation> printRequest_;
  // One per web process: an answer from an ended one is not passed on.
  unsigned processGeneration_ = 0;
  bool ended_ = false;  // endWebProcess ran
  bool inspectorOpen_ = false;
  // Made for a WebDriver session (WebViewConfiguration::controlledByAutomation).
  bool automated_ = false;
  gulong automationStartedHandler_ = 0;
  glib::GRef<WebKitAutomationSession> automationSession_;
  bool automationViewGiven_ = false;
  bool pageClosed_ = false;  // closePage ran: the view is destroyed
  // Languages waiting for the first page to have shown, and what they wait on: a draw handler
  // once a load has finished, then an idle; a timer meanwhile, should no page ever finish.
  std::optional<std::vector<std::string>> spellingLanguages_;
  bool spellingMayLoad_ = false;
  gulong spellingDrawHandler_ = 0;
  guint spellingSource_ = 0;
  // A context menu is being asked for again with its misspelled word selected.
  bool spellingMenuAgain_ = false;

  // ---- main-frame confinement (see confineMainFrame) ----
  // A navigation action: the frame it targets is unknown to WebKitGTK 4.1, so with the filter in
  // place it goes ahead (the filter holds the main frame); without it, it is decided as the main
  // frame's.
  void decideNavigationAction(WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                              bool newWindow, Delegate& delegate);
  void decideResponse(WebKitResponsePolicyDecision* decision, Delegate& delegate);
  void startFilter(const MainFrameRules& rules);
  static void onFilterSaved(GObject* store, GAsyncResult* result, gpointer pending);
  void filterReady(WebKitUserContentFilter* filter);
  // The load failed because the host refused it: the filter, or a policy answer of ours.
  bool refusedByHost(const char* uri, const GError* error);
  void reportRefusedMainFrameLoad(const std::string& uri, Delegate& delegate);
  void releaseHeldResponses();

  std::optional<MainFrameRules> rules_;
  unsigned filterGeneration_ = 0;
  bool filterInPlace_ = false;
  // Without a filter (it could not be made) navigation actions stay decided as the main frame's.
  bool filterFailed_ = false;
  glib::GRef<GCancellable> filterCancellable_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Main-frame responses held while the server page's rules are being put in place.
  struct HeldResponse {
    glib::GRef<WebKitPolicyDecision> decision;
    NavigationResponsePolicy policy;
  };
  std::vector<HeldResponse> heldResponses_;
  // A blocked redirect fails with the URI that redirected, which is the URI of the navigation
  // asked about just before the redirect: the main frame's redirect targets by that URI.
  void rememberRedirect(const std::string& url, bool isRedirect);
  std::map<std::string, std::string> redirects_;
  std::optional<std::string> lastActionURL_;
  // URIs whose main-frame load the host cancelled at the policy question.
  std::set<std::string> refusedURIs_;
};

class GtkMainWindow final : public Window {
 public:
  GtkMainWindow(GtkPlatform& platform, const Rect& contentRect);
  ~GtkMainWindow() override;
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  Rect frame() const override { return frame_; }
  void setFrame(const Rect& frame) override;
  Rect frameRectForContentRect(const Rect& content) const override;
  void center() override;
  void setTitle(const std::string& title) override;
  void setMinSize(const Size& size) override;
  void setFrameAutosaveName(const std::string& name) override;
  void saveFrameUsingName(const std::string& name) override;
  std::optional<std::string> savedPageZoom() const override;
  void savePageZoom(const std::string& text) override;
  bool isMiniaturized() const override;
  void miniaturize() override;
  void deminiaturize() override;
  void makeKeyAndOrderFront() override;
  void setBackgroundColors(const AppearanceColors& colors) override;
  void close() override;
  bool isVisible() const override;
  WebView& createWebView(const WebViewConfiguration& configuration) override;
  SheetId beginSheet(const AlertSpec& alert, std::function<void(AlertResult)> done) override;
  void endSheet(SheetId sheet, const AlertResult& result) override;
  SheetId beginPrintSheet(std::function<void()> done) override;
  SheetId beginOpenPanelSheet(const OpenPanelOptions& options,
                              std::function<void(OpenPanelResult)> done) override;
  void showPageBar(const PageBarContent& bar, std::function<void(size_t)> pressed) override;
  void hidePageBar() override;
  void showZoomLevel(const std::string& text, double seconds) override;
  void showDownloadsRefusedBar(const PageBarContent& bar,
                               std::function<void(size_t)> pressed) override;
  void hideDownloadsRefusedBar() override;
  void showDownloadsBar(const DownloadsBarContent& bar,
                        std::function<void(const DownloadsBarEvent&)> event) override;
  void hideDownloadsBar() override;
  bool isKeyWindow() const override;
  GtkWidget* downloadsBar() const { return downloadsBar_.widget(); }

  GtkWindow* gtkWindow() const { return GTK_WINDOW(window_.get()); }
  GtkWebViewHost* webView() const { return web_.get(); }
  // The bar above the page while it shows, or null.
  GtkWidget* pageBar() const { return pageBar_.widget(); }
  GtkWidget* downloadsRefusedBar() const { return refusedBar_.widget(); }
  // The close button's path: asks the delegate and closes when it agrees.
  void performClose();
  void toggleFullScreen();
  void toggleZoom();
  // Find, Find Next and Find Previous, once the web view exists.
  void find(StandardAction action);
  // F6: the keyboard focus goes to the next of the bars that show (top to bottom), from the last
  // to the page; false (the key is the page's) when no bar shows.
  bool moveFocusToBar();
  // The find bar, once the web view exists.
  FindBar* findBar() const { return findBar_.get(); }
  // The menu bar is hidden while the window is in full screen.
  bool menuBarShown() const { return gtk_widget_get_visible(menuBar_); }
  // The zoom level's overlay, while it shows (null otherwise).
  GtkWidget* zoomLevelOverlay() const {
    return zoomLevel_ && gtk_widget_get_visible(zoomLevel_) ? zoomLevel_ : nullptr;
  }

 private:
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onConfigureEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onWindowStateEvent(GtkWidget*, GdkEventWindowState*, gpointer self);
  // A key that reached the window again after the page left it unhandled (or that no page had):
  // the host's shortcuts act on it. The shortcuts that act at once are accelerators instead.
  static gboolean onKeyLeftByPage(GtkWidget*, GdkEventKey* event, gpointer self);
  bool actOnHostShortcut(const GdkEventKey& event, ShortcutTiming timing);
  // Ctrl+wheel zooms the page rather than scrolling it.
  static gboolean onViewScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey*, gpointer self);
  void recordFrame();
  // The frame and the state saved under the autosave name.
  void saveFrameAndState(const std::string& name);
  // A page's element in full screen (WebKit's own request of the window).
  static gboolean onPageFullScreen(WebKitWebView*, gpointer self);
  static gboolean onPageLeftFullScreen(WebKitWebView*, gpointer self);
  double menuBarHeight() const;
  // Names a sheet's dialog until it is destroyed.
  SheetId rememberSheet(GtkWidget* dialog);
  void showBackground();

  GtkPlatform& platform_;
  glib::GRef<GtkWidget> window_;
  GtkWidget* box_ = nullptr;        // owned by window_
  GtkWidget* menuBar_ = nullptr;    // owned by window_
  GtkWidget* overlay_ = nullptr;    // owned by window_: the page with the zoom level over it
  GtkWidget* zoomLevel_ = nullptr;  // owned by overlay_
  guint zoomLevelTimeout_ = 0;
  std::unique_ptr<GtkWebViewHost> web_;
  std::unique_ptr<FindBar> findBar_;  // made with the web view
  // Right below the menu bar, above anything else the window shows above the page.
  GtkPageBar pageBar_;
  GtkPageBar refusedBar_;         // below the page bar
  GtkDownloadsBar downloadsBar_;  // at the bottom edge
  std::optional<AppearanceColors> background_;
  glib::GRef<GtkCssProvider> backgroundStyle_;  // on the screen while the window lives
  std::unique_ptr<AppearanceWatch> appearanceWatch_;
  Rect frame_;
  std::string autosaveName_;
  GdkWindowState state_ = GdkWindowState(0);
  // The state kept for the next start, as it was while the window was last on screen: the window
  // system forgets it when the window is withdrawn. Full screen is the window's own only, never a
  // page's element's.
  bool maximized_ = false;
  bool fullScreen_ = false;
  bool pageFullScreen_ = false;
  // A maximize or full screen asked for and not yet reported: the sizes the window system gives
  // meanwhile are not the normal frame's.
  bool stateChangePending_ = false;
  // The size the window had in the state it just left, until a configure reports another.
  std::optional<Size> leftStateSize_;
  bool iconifyRequested_ = false;
  bool shown_ = false;
  bool closed_ = false;
  // The sheets up, by id; each leaves when its dialog is destroyed.
  std::map<SheetId, GtkWidget*> sheets_;
  SheetId nextSheet_ = 1;
};

// Alert dialogs: `parent` null gives an application-modal alert.
GtkWidget* buildAlertDialog(GtkWindow* parent, const AlertSpec& alert, GtkWidget** entry,
                            GtkWidget** checkBox = nullptr);
// Maps a dialog response to an alert response (kAlertDismissed for anything but a button).
int alertResponse(int gtkResponse, size_t buttonCount);

}  // namespace qb::platform::gtk
