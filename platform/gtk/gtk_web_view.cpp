// The page view: a WebKitWebView whose settings are fixed at creation, and the translation of its
// signals into delegate events and of the delegate's answers into WebKit decisions.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/webkit_compat.h"
#include "platform/system.h"
#include "platform/webkit/main_frame_filter.h"
#include "qb_version.h"

namespace qb::platform::gtk {

namespace {

std::optional<std::string> firstSetVariable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = environmentVariable(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// With a proxy in the environment the page would otherwise send its requests for the loopback
// server through it: loopback is always reached directly. Without one, the system's settings.
void configureProxy(WebKitWebContext* context) {
  auto http = firstSetVariable({"http_proxy", "HTTP_PROXY"});
  auto https = firstSetVariable({"https_proxy", "HTTPS_PROXY"});
  if (!http && !https) return;
  std::vector<std::string> ignore = {"localhost", "127.0.0.0/8", "::1"};
  if (auto noProxy = firstSetVariable({"no_proxy", "NO_PROXY"})) {
    g_auto(GStrv) parts = g_strsplit(noProxy->c_str(), ",", -1);
    for (gchar** part = parts; *part; ++part) {
      g_strstrip(*part);
      if (**part) ignore.emplace_back(*part);
    }
  }
  std::vector<const char*> ignoreList;
  for (const auto& host : ignore) ignoreList.push_back(host.c_str());
  ignoreList.push_back(nullptr);
  g_autoptr(WebKitNetworkProxySettings) settings =
      webkit_network_proxy_settings_new(nullptr, ignoreList.data());
  if (http) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", http->c_str());
  if (https) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", https->c_str());
  compat::setNetworkProxySettings(context, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
}

// Made once per process: whether its web processes are sandboxed is settled by the first view.
WebKitWebContext* sharedPersistentContext(bool sandboxed) {
  static WebKitWebContext* context = [sandboxed] {
    WebKitWebContext* made = newPersistentWebContext(sandboxed);
    configureProxy(made);
    return made;
  }();
  return context;
}

// A target name that still means the frame the link is in or the top window.
bool namesMainFrame(const char* frameName) {
  if (!frameName || !*frameName) return true;
  std::string name = frameName;
  return name == "_top" || name == "_self" || name == "_parent";
}

// The Content-Disposition type as libsoup reads it; nothing without a header it can read.
std::optional<std::string> dispositionType(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return std::nullopt;
  g_autofree char* type = nullptr;
  g_autoptr(GHashTable) parameters = nullptr;
  if (soup_message_headers_get_content_disposition(headers, &type, &parameters) && type) {
    return std::string(type);
  }
  return std::nullopt;
}

NavigationAction describe(WebKitNavigationAction* action, bool newWindow) {
  NavigationAction described;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) {
    described.url = uri;
  }
  described.hasTargetFrame = !newWindow;
  described.targetIsMainFrame = !newWindow && namesMainFrame(compat::navigationFrameName(action));
  // 4.1 does not tell whether the page asked for the navigation to be saved (<a download> goes
  // straight to a download without a policy question).
  described.shouldPerformDownload = false;
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  described.startedByPerson = webkit_navigation_action_is_user_gesture(action) &&
                              (type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                               type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                               type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED);
  return described;
}

// A folder that is this user's alone: a directory (not a link), owned by the user, that no one
// else can write. Whoever can write the filter store can lift the main frame's confinement.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 0077) == 0;
}

// The compiled filters' folder, made (or repaired) 0700 in the web view's cache folder, beside
// this program's own cache home and so out of the page's sandbox; nothing when it cannot be made
// private.
std::optional<std::string> filterStoreFolder() {
  std::string app = webCacheFolder();
  std::string folder = app + "/main-frame-filters";
  makePrivateDirectory(folder, 0700);
  makePrivateDirectory(app, 0700);
  if (!isPrivateFolder(app) || !isPrivateFolder(folder)) return std::nullopt;
  return folder;
}

// A filter being compiled; the host may be gone when it is done.
struct PendingFilter {
  std::weak_ptr<int> alive;
  GtkWebViewHost* host;
  unsigned generation;
};

// A page dialog held until the delegate answers; one that is dropped unanswered is closed with
// WebKit's refusal so the page never waits for ever.
struct ScriptDialogAnswer {
  glib::Owned<WebKitScriptDialog, webkit_script_dialog_unref> dialog;
  GWeakRef view;
  bool closed = false;

  ScriptDialogAnswer(WebKitScriptDialog* d, WebKitWebView* v)
      : dialog(webkit_script_dialog_ref(d)) {
    g_weak_ref_init(&view, v);
  }
  ~ScriptDialogAnswer() {
    close();
    g_weak_ref_clear(&view);
  }
  ScriptDialogAnswer(const ScriptDialogAnswer&) = delete;
  ScriptDialogAnswer& operator=(const ScriptDialogAnswer&) = delete;

  // False when the page is gone: the answer then has nowhere to go.
  bool viewAlive() {
    g_autoptr(GObject) alive = static_cast<GObject*>(g_weak_ref_get(&view));
    return alive != nullptr;
  }
  void close() {
    if (closed) return;
    closed = true;
    if (viewAlive()) webkit_script_dialog_close(dialog.get());
  }
};

// Settings that would widen what a page can reach or read, none of which the server's page needs,
// set here rather than left to defaults that a WebKit release might change. Hyperlink-auditing
// pings are refused by the main frame's content filter: WebKitGTK's own setting for them does
// nothing in current releases (it says so when set).
void closeWhatThePageDoesNotNeed(WebKitSettings* settings) {
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
  webkit_settings_set_disable_web_security(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_mock_capture_devices(settings, FALSE);
  webkit_settings_set_enable_caret_browsing(settings, FALSE);
}

// A context menu's items that would save an element's address, by the address they save.
bool savesAddress(WebKitContextMenuAction action, WebKitHitTestResult* hit, const char** address) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      *address = webkit_hit_test_result_get_link_uri(hit);
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      *address = webkit_hit_test_result_get_image_uri(hit);
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      *address = webkit_hit_test_result_get_media_uri(hit);
      return true;
    default:
      return false;
  }
}

// A context menu's save item of the host's own; the view may be gone when it is chosen.
struct ContextMenuSave {
  std::weak_ptr<int> alive;
  GtkWebViewHost* host;
  std::string url;
};

struct FileChooserAnswer {
  glib::GRef<WebKitFileChooserRequest> request;
  bool answered = false;
  explicit FileChooserAnswer(WebKitFileChooserRequest* r)
      : request(glib::GRef<WebKitFileChooserRequest>::share(r)) {}
  ~FileChooserAnswer() {
    if (!answered) webkit_file_chooser_request_cancel(request);
  }
  FileChooserAnswer(const FileChooserAnswer&) = delete;
  FileChooserAnswer& operator=(const FileChooserAnswer&) = delete;
};

}  // namespace

GtkWebViewHost::GtkWebViewHost(GtkPlatform& platform, const WebViewConfiguration& configuration)
    : platform_(platform) {
  const bool sandboxed = platform_.pageSandboxAllowed();
  if (configuration.persistentDataStore) {
    context_ = glib::GRef<WebKitWebContext>::share(sharedPersistentContext(sandboxed));
  } else {
    context_ = glib::GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    webkit_web_context_set_sandbox_enabled(context_, sandboxed);
    configureProxy(context_);
  }

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_fullscreen(settings, configuration.elementFullscreenEnabled);
  webkit_settings_set_media_playback_requires_user_gesture(settings,
                                                           configuration.mediaRequiresUserAction);
  compat::applyRenderingPolicy(settings);
  compat::disableSpeculativeConnections(settings);
  closeWhatThePageDoesNotNeed(settings);
  // Asked for by the person who starts the window: the inspector and its context-menu item.
  if (configuration.developerExtras) webkit_settings_set_enable_developer_extras(settings, TRUE);
  // Zoom enlarges the whole page, its pictures and layout too.
  webkit_settings_set_zoom_text_only(settings, FALSE);
  // The user-gesture setting alone still rejects play(): autoplay is a website policy.
  g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new_with_policies(
      "autoplay",
      configuration.mediaRequiresUserAction ? WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND
                                            : WEBKIT_AUTOPLAY_ALLOW,
      nullptr);
  view_ = glib::GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings", settings, "website-policies",
      policies, "is-controlled-by-automation", configuration.controlledByAutomation, nullptr))));
  automated_ = configuration.controlledByAutomation;
  if (automated_) {
    // Only a context that allows it answers the WebDriver service WEBKIT_INSPECTOR_SERVER names.
    webkit_web_context_set_automation_allowed(context_, TRUE);
    automationStartedHandler_ =
        g_signal_connect(context_, "automation-started", G_CALLBACK(onAutomationStarted), this);
  }

  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveChanged),
                   this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(onRunFileChooser), this);
  g_signal_connect(view_, "print", G_CALLBACK(onPrint), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(onPermissionRequest), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(onShowNotification), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(onPersonInput), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(onPersonInput), this);
  downloadStartedHandler_ =
      g_signal_connect(context_, "download-started", G_CALLBACK(onDownloadStarted), this);
  notificationPermissionsHandler_ =
      g_signal_connect(context_, "initialize-notification-permissions",
                       G_CALLBACK(onInitializeNotificationPermissions), this);
  // Its drop handlers run before WebKit's (gtk_file_drops.h).
  fileDrops_ = std::make_unique<FileDropTarget>(platform_, view_);
  if (configuration.developerExtras) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    // Shown in a window of its own, or attached to the view: either way it is open.
    g_signal_connect(inspector, "open-window", G_CALLBACK(onInspectorOpened), this);
    g_signal_connect(inspector, "attach", G_CALLBACK(onInspectorOpened), this);
    g_signal_connect(inspector, "closed", G_CALLBACK(onInspectorClosed), this);
  }
}

GtkWebViewHost::~GtkWebViewHost() {
  endWebProcess();
  alive_.reset();
  if (spellingSource_) g_source_remove(spellingSource_);
  if (filterCancellable_) g_cancellable_cancel(filterCancellable_);
  for (const HeldResponse& response : heldResponses_) {
    webkit_policy_decision_ignore(response.decision);
  }
  // Every handler with this object as its data goes now; the references go with the members.
  g_signal_handler_disconnect(context_, downloadStartedHandler_);
  g_signal_handler_disconnect(context_, notificationPermissionsHandler_);
  if (automationStartedHandler_) g_signal_handler_disconnect(context_, automationStartedHandler_);
  if (automationSession_) g_signal_handlers_disconnect_by_data(automationSession_, this);
  for (const auto& [id, notification] : notifications_) {
    g_signal_handlers_disconnect_by_data(notification, this);
  }
  for (const auto& [download, running] : downloads_) {
    g_signal_handlers_disconnect_by_data(download, this);
  }
  if (!pageClosed_)
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

void GtkWebViewHost::loadHTMLString(const std::string& html) {
  if (pageClosed_) return;
  webkit_web_view_load_html(view_, html.c_str(), nullptr);
}

void GtkWebViewHost::loadURL(const std::string& url) {
  if (pageClosed_) return;
  hostLoadPending_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
}

// WebKit loads the dictionaries on the main thread (15-130 ms), which the page's web process needs
// all through its start and again to show its first frame: loaded then, they held the first page
// back by about 20 ms. So they wait until a page has finished loading and the view has drawn
// since, and then for an idle moment; or, should no page ever finish, kSpellingWaitSeconds.
constexpr guint kSpellingWaitSeconds = 3;

void GtkWebViewHost::setSpellCheckingLanguages(const std::vector<std::string>& languages) {
  spellingLanguages_ = languages;
  if (spellingMayLoad_) {
    applySpellingLanguages();
  } else if (!spellingSource_ && !spellingDrawHandler_) {
    spellingSource_ = g_timeout_add_seconds(kSpellingWaitSeconds, onSpellingDue, this);
  }
}

void GtkWebViewHost::applySpellingLanguages() {
  if (!spellingLanguages_) return;
  const std::vector<std::string> languages = std::move(*spellingLanguages_);
  spellingLanguages_.reset();
  // The context's setting: the one view is its only page.
  webkit_web_context_set_spell_checking_enabled(context_, !languages.empty());
  if (languages.empty()) return;
  std::vector<const char*> names;
  for (const auto& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context_, names.data());
}

gboolean GtkWebViewHost::onDrawnAfterFirstLoad(GtkWidget*, cairo_t*, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  g_signal_handler_disconnect(self->view_, self->spellingDrawHandler_);
  self->spellingDrawHandler_ = 0;
  if (self->spellingSource_) g_source_remove(self->spellingSource_);
  self->spellingSource_ = g_idle_add_full(G_PRIORITY_LOW, onSpellingDue, self, nullptr);
  return FALSE;
}

gboolean GtkWebViewHost::onSpellingDue(gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  self->spellingSource_ = 0;
  self->spellingMayLoad_ = true;
  if (self->spellingDrawHandler_) {
    g_signal_handler_disconnect(self->view_, self->spellingDrawHandler_);
    self->spellingDrawHandler_ = 0;
  }
  glib::invokeGuarded("spelling", [&] { self->applySpellingLanguages(); });
  return G_SOURCE_REMOVE;
}

void GtkWebViewHost::setZoomLevel(double level) {
  if (pageClosed_) return;
  webkit_web_view_set_zoom_level(view_, level);
}

// ---- the page's web process ------------------------------------------------------------------

namespace {

struct PageQuestion {
  std::weak_ptr<int> alive;
  GtkWebViewHost* host;
  unsigned generation;
  std::function<void()> answered;
};

}  // namespace

void GtkWebViewHost::askPage(std::function<void()> answered) {
  if (ended_) return;
  // In a world of its own, so the page never sees it; any answer, even an error, means the
  // process is not stuck.
  webkit_web_view_evaluate_javascript(
      view_, "0", -1, "quillbay-check", nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::shared_ptr<PageQuestion> question(static_cast<PageQuestion*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // A process that ended also completes its questions; its end may be reported after.
        if (question->alive.expired()) return;
        glib::invokeGuarded("page answered", [&] {
          question->host->platform_.mainLoop().post([question] {
            if (question->alive.expired()) return;
            if (question->generation != question->host->processGeneration_) return;
            question->answered();
          });
        });
      },
      new PageQuestion{alive_, this, processGeneration_, std::move(answered)});
}

void GtkWebViewHost::terminateWebProcess() {
  if (!ended_) webkit_web_view_terminate_web_process(view_);
}

void GtkWebViewHost::endWebProcess() {
  if (ended_) return;
  ended_ = true;
  ++processGeneration_;
  // Nothing of the page reaches the delegate any more: neither this end nor the loads it cuts.
  g_signal_handlers_disconnect_by_data(view_, this);
  fileDrops_.reset();
  // The developer tools go with the page: their window and their own web process.
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  g_signal_handlers_disconnect_by_data(inspector, this);
  if (inspectorOpen_) webkit_web_inspector_close(inspector);
  // WebKit would leave a stuck process to end on its own, seconds after the program.
  webkit_web_view_terminate_web_process(view_);
}

void GtkWebViewHost::closePage() {
  if (pageClosed_) return;
  pageClosed_ = true;
  // Its unload runs in its process as WebKit closes it: the process is not ended first.
  ended_ = true;
  ++processGeneration_;
  g_signal_handlers_disconnect_by_data(view_, this);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  g_signal_handlers_disconnect_by_data(inspector, this);
  if (inspectorOpen_) webkit_web_inspector_close(inspector);
  fileDrops_.reset();
  // From the loop: this may be asked inside one of the view's own signals. Destroyed, the view
  // closes its page; the reference kept here only keeps the object.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer view) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(view));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view_.get()), g_object_unref);
}

void GtkWebViewHost::onResponsiveChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  glib::invokeGuarded("web process responsive", [&] {
    if (auto delegate = self->platform_.delegate()) {
      delegate->webViewResponsivenessChanged(
          webkit_web_view_get_is_web_process_responsive(self->view_));
    }
  });
}

bool GtkWebViewHost::showInspector() {
  if (pageClosed_) return false;
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_)))
    return false;
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
  return true;
}

gboolean GtkWebViewHost::onInspectorOpened(WebKitWebInspector*, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  self->inspectorChanged(true);
  return FALSE;  // WebKit shows it as it would
}

void GtkWebViewHost::onInspectorClosed(WebKitWebInspector*, gpointer data) {
  static_cast<GtkWebViewHost*>(data)->inspectorChanged(false);
}

void GtkWebViewHost::inspectorChanged(bool open) {
  if (inspectorOpen_ == open) return;
  inspectorOpen_ = open;
  // From the loop: WebKit emits these inside webkit_web_inspector_show, whose own objects stay
  // until the process ends (tests/gui/lsan-system-libraries.supp), and nothing of ours should run
  // under it.
  platform_.mainLoop().post([this, alive = std::weak_ptr<int>(alive_), open] {
    if (alive.expired() || ended_) return;
    if (auto delegate = platform_.delegate()) delegate->webInspectorChanged(open);
  });
}

void GtkWebViewHost::executeEditingCommand(const char* command) {
  if (pageClosed_) return;
  webkit_web_view_execute_editing_command(view_, command);
}

// ---- main-frame confinement -------------------------------------------------------------------
//
// WebKitGTK 4.1 does not say which frame a navigation action is for, and a response comes after
// the request went out. A content filter can: it blocks a top-frame document load before any
// request. So the main frame's rules become a filter, and, with it in place, navigation actions go
// ahead whatever frame they are for; a main-frame load the filter blocks comes back as a
// load failure with the blocked URI, which is reported as a main-frame navigation action.
// While no filter is in place, every navigation action is decided as the main frame's: right for
// the loading page, which has no inner frames. The server's page must not run that way (its
// inner frames would count as the main frame), so its first response waits for its rules; its
// request goes out at once, and the filter is compiled while the server answers.

void GtkWebViewHost::confineMainFrame(const MainFrameRules& rules) {
  if (pageClosed_) return;
  if (rules_ == rules && (filterInPlace_ || filterFailed_)) return;
  rules_ = rules;
  ++filterGeneration_;
  filterInPlace_ = false;
  filterFailed_ = false;
  // The earlier rules would refuse what the new ones allow (the server, once it is known).
  webkit_user_content_manager_remove_all_filters(webkit_web_view_get_user_content_manager(view_));
  startFilter(rules);
}

void GtkWebViewHost::startFilter(const MainFrameRules& rules) {
  std::optional<std::string> folder = filterStoreFolder();
  if (!folder) {
    filterFailed_ = true;
    releaseHeldResponses();
    return;
  }
  g_autoptr(WebKitUserContentFilterStore) store =
      webkit_user_content_filter_store_new(folder->c_str());
  std::string json = webkit::mainFrameFilterJSON(rules);
  g_autoptr(GBytes) source = g_bytes_new(json.data(), json.size());
  if (!filterCancellable_)
    filterCancellable_ = glib::GRef<GCancellable>::adopt(g_cancellable_new());
  webkit_user_content_filter_store_save(
      store, rules.allowed ? "main-frame-server" : "main-frame-no-server", source,
      filterCancellable_, onFilterSaved, new PendingFilter{alive_, this, filterGeneration_});
}

void GtkWebViewHost::onFilterSaved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingFilter> pending(static_cast<PendingFilter*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserContentFilter) filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  bool current =
      !pending->alive.expired() && pending->generation == pending->host->filterGeneration_;
  if (current) {
    glib::invokeGuarded("content filter", [&] {
      if (filter) {
        pending->host->filterReady(filter);
      } else {
        pending->host->filterFailed_ = true;
        pending->host->releaseHeldResponses();
      }
    });
  }
}

void GtkWebViewHost::filterReady(WebKitUserContentFilter* filter) {
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view_), filter);
  filterInPlace_ = true;
  // The filter reaches the page's process before the answer: both go the same way, in order.
  releaseHeldResponses();
}

void GtkWebViewHost::releaseHeldResponses() {
  std::vector<HeldResponse> held;
  held.swap(heldResponses_);
  for (const HeldResponse& response : held) {
    switch (response.policy) {
      case NavigationResponsePolicy::Allow:
        webkit_policy_decision_use(response.decision);
        break;
      case NavigationResponsePolicy::Download:
        expectInterruptedLoad_ = true;
        webkit_policy_decision_download(response.decision);
        break;
      case NavigationResponsePolicy::Cancel:
        webkit_policy_decision_ignore(response.decision);
        break;
    }
  }
}

// ---- navigation -------------------------------------------------------------------------------

gboolean GtkWebViewHost::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  auto delegate = self->platform_.delegate();
  if (!delegate) return FALSE;
  gboolean handled = FALSE;
  glib::invokeGuarded("decide-policy", [&] {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        self->decideNavigationAction(decision,
                                     webkit_navigation_policy_decision_get_navigation_action(
                                         WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                                     type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                     *delegate);
        handled = TRUE;
        break;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        self->decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision), *delegate);
        handled = TRUE;
        break;
      default:
        break;
    }
  });
  return handled;
}

void GtkWebViewHost::decideNavigationAction(WebKitPolicyDecision* decision,
                                            WebKitNavigationAction* action, bool newWindow,
                                            Delegate& delegate) {
  NavigationAction described = describe(action, newWindow);
  if (!newWindow && filterInPlace_) {
    described.targetFrameKnown = false;
    if (described.url)
      rememberRedirect(*described.url, webkit_navigation_action_is_redirect(action));
  }
  NavigationActionPolicy policy = delegate.decidePolicyForNavigationAction(described);
  if (policy != NavigationActionPolicy::Cancel && described.url &&
      webkit_navigation_action_is_user_gesture(action) && personInputs_ != inputOfLastGesture_) {
    inputOfLastGesture_ = personInputs_;
    if (gestureURLs_.size() >= 64) gestureURLs_.clear();
    ++gestureURLs_[*described.url];
  }
  if (newWindow && policy == NavigationActionPolicy::Allow) {
    // No second view is ever made: the delegate decides what becomes of the request.
    delegate.createWebView(described);
    policy = NavigationActionPolicy::Cancel;
  }
  switch (policy) {
    case NavigationActionPolicy::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationActionPolicy::Download:
      expectInterruptedLoad_ = true;
      webkit_policy_decision_download(decision);
      break;
    case NavigationActionPolicy::Cancel:
      if (described.url && !newWindow) {
        if (refusedURIs_.size() >= 64) refusedURIs_.clear();
        refusedURIs_.insert(*described.url);
      }
      webkit_policy_decision_ignore(decision);
      break;
  }
}

void GtkWebViewHost::rememberRedirect(const std::string& url, bool isRedirect) {
  // The view already shows the target of its own frame's redirect; an inner frame's leaves it.
  const char* shown = webkit_web_view_get_uri(view_);
  if (isRedirect && lastActionURL_ && shown && url == shown) {
    if (redirects_.size() >= 64) redirects_.clear();
    redirects_[*lastActionURL_] = url;
  }
  lastActionURL_ = url;
}

void GtkWebViewHost::decideResponse(WebKitResponsePolicyDecision* decision, Delegate& delegate) {
  NavigationResponse described;
  WebKitURIResponse* answer = webkit_response_policy_decision_get_response(decision);
  if (const char* uri = answer ? webkit_uri_response_get_uri(answer) : nullptr) {
    described.url = uri;
  }
  described.isMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  described.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(decision);
  described.contentDisposition = dispositionType(answer);
  NavigationResponsePolicy policy = delegate.decidePolicyForNavigationResponse(described);
  bool serverRulesPending = rules_ && rules_->allowed && !filterInPlace_ && !filterFailed_;
  if (described.isMainFrame && serverRulesPending) {
    heldResponses_.push_back(
        {glib::GRef<WebKitPolicyDecision>::share(WEBKIT_POLICY_DECISION(decision)), policy});
    return;
  }
  switch (policy) {
    case NavigationResponsePolicy::Allow:
      webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
      break;
    case NavigationResponsePolicy::Download:
      // Only the main frame's load ends with WebKit's interruption; an inner frame's says nothing.
      if (described.isMainFrame) expectInterruptedLoad_ = true;
      webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
      break;
    case NavigationResponsePolicy::Cancel:
      webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
      break;
  }
}

GtkWidget* GtkWebViewHost::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  glib::invokeGuarded("create", [&] {
    if (auto delegate = self->platform_.delegate()) {
      delegate->createWebView(describe(action, true));
    }
  });
  return nullptr;
}

bool GtkWebViewHost::refusedByHost(const char* uri, const GError* error) {
  if (error->domain != WEBKIT_POLICY_ERROR) return false;
  // Only the main frame's filter of this view blocks anything.
  if (error->code == compat::kContentFilterBlockedError) return true;
  return uri && refusedURIs_.erase(uri) > 0;
}

void GtkWebViewHost::reportRefusedMainFrameLoad(const std::string& uri, Delegate& delegate) {
  NavigationAction action;
  action.url = uri;
  if (auto redirect = redirects_.find(uri); redirect != redirects_.end()) {
    action.url = redirect->second;
    redirects_.erase(redirect);
  }
  // Already stopped below the page: only what the delegate does besides refusing (handing the
  // URL to the desktop) is left to happen. An "allow" has nothing to go ahead with.
  delegate.decidePolicyForNavigationAction(action);
}

gboolean GtkWebViewHost::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri,
                                      GError* error, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  if (!error) return TRUE;
  if (error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE &&
      self->expectInterruptedLoad_) {
    self->expectInterruptedLoad_ = false;
    return TRUE;
  }
  // The host's own refusals are cancellations, whatever error WebKit gives them.
  if (self->refusedByHost(uri, error)) {
    if (error->code == compat::kContentFilterBlockedError && uri) {
      glib::invokeGuarded("load-failed", [&] {
        if (auto delegate = self->platform_.delegate()) {
          self->reportRefusedMainFrameLoad(uri, *delegate);
        }
      });
    }
    return TRUE;
  }
  glib::invokeGuarded("load-failed", [&] {
    NavigationError described;
    described.domain = g_quark_to_string(error->domain);
    described.code = error->code;
    described.cancelled =
        error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    auto delegate = self->platform_.delegate();
    if (!delegate) return;
    if (event == WEBKIT_LOAD_STARTED) {
      delegate->didFailProvisionalNavigation(described);
    } else {
      delegate->didFailNavigation(described);
    }
  });
  // WebKit's own error page would replace what the page showed.
  return TRUE;
}

void GtkWebViewHost::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  ++self->processGeneration_;
  glib::invokeGuarded("web-process-terminated", [&] {
    if (auto delegate = self->platform_.delegate())
      delegate->webViewWebContentProcessDidTerminate();
  });
}

// ---- the context menu ------------------------------------------------------------------------

gboolean GtkWebViewHost::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                       WebKitHitTestResult* hit, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  gboolean suppressed = FALSE;
  glib::invokeGuarded("context-menu", [&] {
    auto delegate = self->platform_.delegate();
    std::vector<WebKitContextMenuItem*> refused;
    std::vector<std::pair<WebKitContextMenuItem*, std::string>> replacements;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      const char* address = nullptr;
      if (!savesAddress(webkit_context_menu_item_get_stock_action(entry), hit, &address)) continue;
      // Saving an address that is not the server's would fetch it from outside, unasked by the
      // navigation rules. An allowed one is saved by an item of the host's own, so that its
      // download is known as the person's.
      refused.push_back(entry);
      if (!delegate || !address || !delegate->mayDownloadFromContextMenu(address)) continue;
      replacements.push_back({entry, address});
    }
    for (const auto& [entry, address] : replacements) {
      const char* label = webkit_context_menu_item_get_stock_action(entry) ==
                                  WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK
                              ? "Download Linked File"
                          : webkit_context_menu_item_get_stock_action(entry) ==
                                  WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK
                              ? "Download Image"
                              : "Download Media";
      g_autoptr(GSimpleAction) save = g_simple_action_new("qb-save", nullptr);
      g_signal_connect_data(
          save, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
            auto* saving = static_cast<ContextMenuSave*>(data);
            if (saving->alive.expired()) return;
            glib::invokeGuarded("context-menu save",
                                [&] { saving->host->saveFromContextMenu(saving->url); });
          }),
          new ContextMenuSave{self->alive_, self, address},
          [](gpointer data, GClosure*) { delete static_cast<ContextMenuSave*>(data); },
          GConnectFlags(0));
      const gint position = g_list_index(webkit_context_menu_get_items(menu), entry);
      webkit_context_menu_insert(
          menu, webkit_context_menu_item_new_from_gaction(G_ACTION(save), label, nullptr),
          position);
    }
    for (WebKitContextMenuItem* entry : refused) webkit_context_menu_remove(menu, entry);
    if (delegate) self->openLinksInView(menu, hit, *delegate);
    suppressed = self->askAgainWithTheWordSelected(menu);
  });
  return suppressed;
}

namespace {

WebKitContextMenuItem* stockItem(WebKitContextMenu* menu, WebKitContextMenuAction action) {
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) == action) return entry;
  }
  return nullptr;
}

bool isEnabled(WebKitContextMenuItem* item) {
  GAction* action = item ? webkit_context_menu_item_get_gaction(item) : nullptr;
  return action && g_action_get_enabled(action);
}

// The word around the caret, selected: where WebKit found the misspelling it offers guesses for.
// One character back first, so a caret just after the word or just before it stays with it.
constexpr const char* kSelectWordAtCaret =
    "(() => { const s = getSelection(); if (!s.rangeCount || !s.isCollapsed) return '';"
    " s.modify('move', 'backward', 'character'); s.modify('move', 'forward', 'word');"
    " s.modify('extend', 'backward', 'word'); return s.toString(); })()";

struct SpellingMenuQuestion {
  std::weak_ptr<int> alive;
  GtkWebViewHost* host;
};

}  // namespace

// WebKitGTK offers guesses for the misspelled word at the caret, which a right-click puts there,
// but enables "Learn Spelling" and "Ignore Spelling" only for a selected word, so a person's
// right-click finds them greyed out. Such a menu is not shown: the word is selected (in a world
// of the host's own, as the menu of a Mac would) and the menu asked for again, now with both
// items working. Should the second still have them disabled, they are left out.
bool GtkWebViewHost::askAgainWithTheWordSelected(WebKitContextMenu* menu) {
  WebKitContextMenuItem* learn = stockItem(menu, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING);
  if (!learn || isEnabled(learn)) {
    spellingMenuAgain_ = false;
    return false;
  }
  if (spellingMenuAgain_) {
    spellingMenuAgain_ = false;
    webkit_context_menu_remove(menu, learn);
    WebKitContextMenuItem* ignore = stockItem(menu, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING);
    if (ignore && !isEnabled(ignore)) webkit_context_menu_remove(menu, ignore);
    return false;
  }
  spellingMenuAgain_ = true;
  webkit_web_view_evaluate_javascript(
      view_, kSelectWordAtCaret, -1, "quillbay-spelling", nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SpellingMenuQuestion> question(static_cast<SpellingMenuQuestion*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (question->alive.expired()) return;
        g_autofree char* word =
            value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        if (!word || !*word) {
          question->host->spellingMenuAgain_ = false;
          return;
        }
        gboolean handled = FALSE;
        // The keyboard's way to the menu: WebKit builds it for the selection.
        g_signal_emit_by_name(view, "popup-menu", &handled);
      },
      new SpellingMenuQuestion{alive_, this});
  return true;
}

namespace {

// The host's "Open Link", bound to the link it was made for; the view may be gone when chosen.
struct OpenLinkChoice {
  std::weak_ptr<int> alive;
  GtkPlatform* platform;
};

}  // namespace

void GtkWebViewHost::openLinksInView(WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                     Delegate& delegate) {
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  if (!link || !delegate.mayOpenLinkInView(link)) return;
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* item = items; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) != WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK)
      continue;
    // WebKit's own follows the link's target: a target=_blank link of the server's would go to
    // the default browser.
    const int position = g_list_position(items, item);
    g_autoptr(GSimpleAction) action = g_simple_action_new("open-link-here", G_VARIANT_TYPE_STRING);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* url, gpointer data) {
          auto* choice = static_cast<OpenLinkChoice*>(data);
          if (choice->alive.expired() || !url) return;
          glib::invokeGuarded("open link", [&] {
            if (auto delegate = choice->platform->delegate())
              delegate->openLinkInView(g_variant_get_string(url, nullptr));
          });
        }),
        new OpenLinkChoice{alive_, &platform_},
        [](gpointer data, GClosure*) { delete static_cast<OpenLinkChoice*>(data); },
        GConnectFlags(0));
    WebKitContextMenuItem* own = webkit_context_menu_item_new_from_gaction(
        G_ACTION(action), "Open _Link", g_variant_new_string(link));
    webkit_context_menu_remove(menu, entry);
    webkit_context_menu_insert(menu, own, position);
    return;
  }
}

// ---- page dialogs -----------------------------------------------------------------------------

gboolean GtkWebViewHost::onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                        gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  auto delegate = self->platform_.delegate();
  if (!delegate) return FALSE;
  // Under automation the session's alert commands answer WebKit's own dialog (a sheet of ours
  // would stay up behind them); only the question of a close's goodbye is the host's, and no
  // session is left to answer it.
  const bool goodbye = self->tryCloseDone_ || self->unloadDone_;
  if (self->automated_ &&
      (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
       !goodbye)) {
    return FALSE;
  }
  glib::invokeGuarded("script-dialog", [&] {
    auto answer = std::make_shared<ScriptDialogAnswer>(dialog, view);
    std::string message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        delegate->runJavaScriptAlertPanel(message, [answer] { answer->close(); });
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        delegate->runJavaScriptConfirmPanel(message, [answer](bool confirmed) {
          if (!answer->closed && answer->viewAlive()) {
            webkit_script_dialog_confirm_set_confirmed(answer->dialog.get(), confirmed);
          }
          answer->close();
        });
        break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // WebKit's message is its own fixed text; the delegate asks in its own words. Its answer
        // may come at once, and WebKit must not see the dialog closed before this signal
        // returns: the answer goes through the loop.
        delegate->runBeforeUnloadConfirmPanel(
            [answer, self, alive = std::weak_ptr<int>(self->alive_)](bool leave) {
              auto finish = [answer, self, alive, leave] {
                if (!answer->closed && answer->viewAlive()) {
                  webkit_script_dialog_confirm_set_confirmed(answer->dialog.get(), leave);
                }
                answer->close();
                // A page that stays never sends its close: that is the try-close's answer.
                if (!leave && !alive.expired() && self->tryCloseDone_) self->answerTryClose(false);
              };
              if (alive.expired()) {
                finish();  // the view is gone: no signal of it is under way
              } else {
                self->platform_.mainLoop().post(std::move(finish));
              }
            });
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        std::optional<std::string> defaultText;
        if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog)) {
          defaultText = text;
        }
        delegate->runJavaScriptTextInputPanel(
            message, defaultText, [answer](std::optional<std::string> text) {
              if (text && !answer->closed && answer->viewAlive()) {
                webkit_script_dialog_prompt_set_text(answer->dialog.get(), text->c_str());
              }
              answer->close();
            });
        break;
      }
    }
  });
  return TRUE;
}

gboolean GtkWebViewHost::onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                          gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  auto delegate = self->platform_.delegate();
  if (!delegate) return FALSE;
  glib::invokeGuarded("run-file-chooser", [&] {
    auto answer = std::make_shared<FileChooserAnswer>(request);
    OpenPanelOptions options;
    options.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
    // 4.1 does not say whether the input takes folders (webkitdirectory).
    options.canChooseDirectories = false;
    delegate->runOpenPanel(options, [answer](OpenPanelResult result) {
      if (answer->answered) return;
      if (!result) return;  // cancelled: the destructor cancels the request
      std::vector<std::string> paths;
      for (const auto& url : *result) {
        g_autofree char* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
        if (path) paths.emplace_back(path);
      }
      std::vector<const char*> list;
      for (const auto& path : paths) list.push_back(path.c_str());
      list.push_back(nullptr);
      webkit_file_chooser_request_select_files(answer->request, list.data());
      answer->answered = true;
    });
  });
  return TRUE;
}

gboolean GtkWebViewHost::onPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  // Handled even without a delegate: WebKit's own print dialog is a window nobody ends.
  glib::invokeGuarded("print", [&] {
    self->printRequest_ = glib::GRef<WebKitPrintOperation>::share(operation);
    if (auto delegate = self->platform_.delegate()) delegate->runPrintPanel();
  });
  return TRUE;
}

glib::GRef<WebKitPrintOperation> GtkWebViewHost::takePrintRequest() {
  return std::move(printRequest_);
}

// ---- automation --------------------------------------------------------------------------------

void GtkWebViewHost::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                         gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  if (self->automationSession_) {
    g_signal_handlers_disconnect_by_data(self->automationSession_, self);
  }
  self->automationSession_ = glib::GRef<WebKitAutomationSession>::share(session);
  self->automationViewGiven_ = false;
  // The service matches the session's browserName against this name.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProgramName);
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(QB_VERSION, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationWantsView), self);
}

WebKitWebView* GtkWebViewHost::onAutomationWantsView(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  // The one view is the session's browsing context; a second window (New Window) is refused.
  if (self->automationViewGiven_ || self->ended_) return nullptr;
  self->automationViewGiven_ = true;
  return self->view_;
}

// ---- the page's goodbye -----------------------------------------------------------------------

void GtkWebViewHost::tryClose(std::function<void(bool mayClose)> done) {
  if (pageClosed_) return;
  tryCloseDone_ = std::move(done);
  webkit_web_view_try_close(view_);
}

void GtkWebViewHost::answerTryClose(bool mayClose) {
  auto done = std::move(tryCloseDone_);
  tryCloseDone_ = nullptr;
  platform_.mainLoop().post([done = std::move(done), mayClose] { done(mayClose); });
}

void GtkWebViewHost::onClose(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  glib::invokeGuarded("close", [&] {
    if (self->tryCloseDone_) {
      self->answerTryClose(true);
    } else if (auto delegate = self->platform_.delegate()) {
      delegate->webViewDidClose();
    }
  });
}

void GtkWebViewHost::unloadPage(std::function<void()> done) {
  if (pageClosed_) return;
  unloadDone_ = std::move(done);
  // Leaving the page runs its beforeunload (the delegate answers it for the close) and then its
  // pagehide and unload, before the empty page commits. Kept in WebKit's page cache, the page
  // would only be hidden (pagehide with persisted=true) and its unload would never run.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_), FALSE);
  webkit_web_view_load_html(view_, "", nullptr);
}

void GtkWebViewHost::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  if (event == WEBKIT_LOAD_FINISHED && !self->spellingMayLoad_ && !self->spellingDrawHandler_) {
    self->spellingDrawHandler_ =
        g_signal_connect_after(self->view_, "draw", G_CALLBACK(onDrawnAfterFirstLoad), self);
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  glib::invokeGuarded("load-changed", [&] {
    // At the commit the view's URI is the page's own (after a blocked load it may name the
    // blocked one).
    if (const char* uri = webkit_web_view_get_uri(self->view_)) {
      if (auto delegate = self->platform_.delegate()) delegate->didCommitNavigation(uri);
    }
    // Between its commit and its first frame WebKit keeps showing what was there (the layer tree
    // stays frozen until the page has something to show, however long a script or a stylesheet
    // holds it up), so colours set now are those of the page's first frame.
    self->takeBackgroundForCommittedPage();
    const char* committed = webkit_web_view_get_uri(self->view_);
    if (committed && !self->unloadDone_) {
      const bool byThePage = !self->hostLoadPending_ && !self->takeGesture(committed);
      self->hostLoadPending_ = false;
      if (auto delegate = self->platform_.delegate()) {
        delegate->mainFrameCommitted(committed, byThePage);
      }
    }
    if (!self->unloadDone_) return;
    auto done = std::move(self->unloadDone_);
    self->unloadDone_ = nullptr;
    self->platform_.mainLoop().post(std::move(done));
  });
}

// ---- the page's notifications ----------------------------------------------------------------
//
// WebKit's permission request names no origin and comes only from a page acting on a click (it
// refuses the rest itself, inner frames of other origins too): the delegate judges by the page
// showing. Web processes learn allowed origins only when they start.

gboolean GtkWebViewHost::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  glib::invokeGuarded("permission-request", [&] {
    auto delegate = self->platform_.delegate();
    if (delegate && delegate->decideNotificationPermission()) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
  });
  return TRUE;
}

void GtkWebViewHost::onInitializeNotificationPermissions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  if (!self->notificationOrigin_) return;
  glib::Owned<WebKitSecurityOrigin, webkit_security_origin_unref> origin(
      webkit_security_origin_new_for_uri(self->notificationOrigin_->c_str()));
  GList allowed = {origin.get(), nullptr, nullptr};
  webkit_web_context_initialize_notification_permissions(context, &allowed, nullptr);
}

void GtkWebViewHost::allowNotificationsFrom(const std::optional<std::string>& origin) {
  notificationOrigin_ = origin;
}

gboolean GtkWebViewHost::onShowNotification(WebKitWebView*, WebKitNotification* notification,
                                            gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  glib::invokeGuarded("show-notification", [&] {
    const std::uint64_t id = webkit_notification_get_id(notification);
    if (!self->notifications_.count(id)) {
      self->notifications_.emplace(id, glib::GRef<WebKitNotification>::share(notification));
      g_signal_connect(notification, "closed", G_CALLBACK(onNotificationClosed), self);
    }
    PageNotification shown;
    shown.id = id;
    if (const char* title = webkit_notification_get_title(notification)) shown.title = title;
    if (const char* body = webkit_notification_get_body(notification)) shown.body = body;
    if (auto delegate = self->platform_.delegate()) delegate->webViewShowNotification(shown);
  });
  // Shown by the host: WebKit's own would go to the desktop under no application.
  return TRUE;
}

void GtkWebViewHost::onNotificationClosed(WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  glib::invokeGuarded("notification closed", [&] {
    const std::uint64_t id = webkit_notification_get_id(notification);
    g_signal_handlers_disconnect_by_data(notification, self);
    // The reference goes after the delegate has heard: the signal's object stays alive.
    glib::GRef<WebKitNotification> held;
    if (auto found = self->notifications_.find(id); found != self->notifications_.end()) {
      held = std::move(found->second);
      self->notifications_.erase(found);
    }
    if (auto delegate = self->platform_.delegate()) delegate->webViewNotificationClosed(id);
  });
}

void GtkWebViewHost::clickPageNotification(std::uint64_t id) {
  auto found = notifications_.find(id);
  if (found != notifications_.end()) webkit_notification_clicked(found->second);
}

// ---- downloads --------------------------------------------------------------------------------

gboolean GtkWebViewHost::onPersonInput(GtkWidget*, GdkEvent*, gpointer data) {
  ++static_cast<GtkWebViewHost*>(data)->personInputs_;
  return FALSE;
}

bool GtkWebViewHost::takeGesture(const std::string& url) {
  auto found = gestureURLs_.find(url);
  if (found == gestureURLs_.end()) return false;
  if (--found->second == 0) gestureURLs_.erase(found);
  return true;
}

void GtkWebViewHost::saveFromContextMenu(const std::string& url) {
  contextMenuDownloadURL_ = url;
  WebKitDownload* download = webkit_web_view_download_uri(view_, url.c_str());
  contextMenuDownloadURL_.reset();
  // Should the engine report the start later, it finds the download here.
  if (download && !downloads_.count(download)) contextMenuDownloads_.insert(download);
  if (download) g_object_unref(download);
}

void GtkWebViewHost::cancelDownload(DownloadId id) {
  for (auto& [download, running] : downloads_) {
    if (running.id != id) continue;
    g_object_set_data(G_OBJECT(download), "qb-cancelled", GINT_TO_POINTER(1));
    webkit_download_cancel(download);
    return;
  }
}

void GtkWebViewHost::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  if (webkit_download_get_web_view(download) != self->view_) return;
  self->expectInterruptedLoad_ = true;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string url = uri ? uri : "";
  bool byThePerson = self->contextMenuDownloads_.erase(download) > 0 ||
                     (self->contextMenuDownloadURL_ && *self->contextMenuDownloadURL_ == url);
  if (!byThePerson) byThePerson = self->takeGesture(url);
  const DownloadId id = ++self->lastDownload_;
  bool admitted = false;
  glib::invokeGuarded("download-started", [&] {
    auto delegate = self->platform_.delegate();
    admitted = delegate && delegate->downloadShouldStart({id, url, byThePerson});
  });
  if (!admitted) {
    // Before it has a destination: nothing of it is written.
    webkit_download_cancel(download);
    return;
  }
  self->downloads_.emplace(download,
                           RunningDownload{glib::GRef<WebKitDownload>::share(download), id, 0});
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), self);
  g_signal_connect(download, "received-data", G_CALLBACK(onDownloadReceivedData), self);
  g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), self);
  g_signal_connect(download, "finished", G_CALLBACK(onDownloadFinished), self);
}

namespace {

// The response's length when it is what will be written: a Content-Encoding gives the length of
// the encoded body, which the engine decodes.
std::optional<std::uint64_t> writtenLength(WebKitURIResponse* response) {
  if (!response) return std::nullopt;
  const guint64 length = webkit_uri_response_get_content_length(response);
  if (length == 0) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers) {
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (encoding && *encoding && g_ascii_strcasecmp(encoding, "identity") != 0) {
      return std::nullopt;
    }
  }
  return length;
}

}  // namespace

gboolean GtkWebViewHost::onDecideDestination(WebKitDownload* download, gchar* suggested,
                                             gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  glib::invokeGuarded("decide-destination", [&] {
    auto delegate = self->platform_.delegate();
    auto running = self->downloads_.find(download);
    std::string path;
    if (delegate && running != self->downloads_.end()) {
      DownloadResponse response;
      response.id = running->second.id;
      if (suggested) response.suggested = suggested;
      response.length = writtenLength(webkit_download_get_response(download));
      path = delegate->decideDownloadDestination(response);
    }
    g_autofree char* uri =
        path.empty() ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
      g_object_set_data(G_OBJECT(download), "qb-cancelled", GINT_TO_POINTER(1));
      webkit_download_cancel(download);
      return;
    }
    // Never replace a file: WebKit deletes an existing destination when overwriting is refused
    // only after the fact, so the delegate hands out free names and this stays off.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_object_set_data_full(G_OBJECT(download), "qb-destination", g_strdup(path.c_str()), g_free);
  });
  return TRUE;
}

// At most ten reports a second: a fast download receives thousands of pieces.
constexpr gint64 kProgressInterval = G_USEC_PER_SEC / 10;

void GtkWebViewHost::onDownloadReceivedData(WebKitDownload* download, guint64, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  auto running = self->downloads_.find(download);
  if (running == self->downloads_.end()) return;
  const gint64 now = g_get_monotonic_time();
  if (now - running->second.reportedAt < kProgressInterval) return;
  running->second.reportedAt = now;
  const DownloadId id = running->second.id;
  glib::invokeGuarded("download progress", [&] {
    auto delegate = self->platform_.delegate();
    if (!delegate) return;
    std::optional<std::uint64_t> total = writtenLength(webkit_download_get_response(download));
    delegate->downloadProgressed(id, webkit_download_get_received_data_length(download), total);
  });
}

void GtkWebViewHost::onDownloadFailed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data_full(G_OBJECT(download), "qb-failed",
                         g_strdup(error && error->message ? error->message : "failed"), g_free);
}

void GtkWebViewHost::onDownloadFinished(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkWebViewHost*>(data);
  auto running = self->downloads_.find(download);
  if (running == self->downloads_.end()) return;
  DownloadFailure failure;
  failure.id = running->second.id;
  const char* message =
      static_cast<const char*>(g_object_get_data(G_OBJECT(download), "qb-failed"));
  const bool failed = message != nullptr;
  if (failed) {
    failure.message = message;
    if (auto* destination =
            static_cast<const char*>(g_object_get_data(G_OBJECT(download), "qb-destination")))
      failure.destination = destination;
    WebKitURIRequest* request = webkit_download_get_request(download);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr)
      failure.url = uri;
    failure.cancelledByHost = g_object_get_data(G_OBJECT(download), "qb-cancelled") != nullptr;
  }
  g_signal_handlers_disconnect_by_data(download, self);
  // Holds the download until the end of this handler.
  RunningDownload ended = std::move(running->second);
  self->downloads_.erase(running);
  glib::invokeGuarded("download finished", [&] {
    auto delegate = self->platform_.delegate();
    if (!delegate) return;
    if (failed) {
      delegate->downloadDidFail(failure);
    } else {
      delegate->downloadDidFinish(failure.id);
    }
  });
}

}  // namespace qb::platform::gtk
