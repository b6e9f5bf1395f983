// The application side of the GTK backend: the GtkApplication and its life, single instance and
// links, terminate requests, the menu's actions, modal alerts and the desktop's default programs.
#include <enchant.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/glib/callback_guard.h"
#include "platform/glib/child_process.h"
#include "platform/glib/desktop_open.h"
#include "platform/glib/http.h"
#include "platform/glib/quit_signals.h"
#include "platform/glib/user_folders.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/webkit_compat.h"
#include "platform/system.h"
#include "qb_version.h"

namespace qb::platform::gtk {

namespace {

constexpr const char* kNotificationAction = "notification";

struct ActionName {
  StandardAction action;
  const char* name;
};

// Menu items become actions of the application ("app.<name>").
constexpr ActionName kActionNames[] = {
    {StandardAction::OrderFrontStandardAboutPanel, "about"},
    {StandardAction::Hide, "hide"},
    {StandardAction::HideOtherApplications, "hide-others"},
    {StandardAction::UnhideAllApplications, "show-all"},
    {StandardAction::Terminate, "quit"},
    {StandardAction::Undo, "undo"},
    {StandardAction::Redo, "redo"},
    {StandardAction::Cut, "cut"},
    {StandardAction::Copy, "copy"},
    {StandardAction::Paste, "paste"},
    {StandardAction::SelectAll, "select-all"},
    {StandardAction::PerformMiniaturize, "minimize"},
    {StandardAction::PerformZoom, "zoom"},
    {StandardAction::ToggleFullScreen, "fullscreen"},
    {StandardAction::PerformClose, "close"},
    {StandardAction::Find, "find"},
    {StandardAction::FindNext, "find-next"},
    {StandardAction::FindPrevious, "find-previous"},
    {StandardAction::ActualSize, "zoom-actual-size"},
    {StandardAction::ZoomIn, "zoom-in"},
    {StandardAction::ZoomOut, "zoom-out"},
};

}  // namespace

const char* actionName(StandardAction action) {
  for (const auto& entry : kActionNames) {
    if (entry.action == action) return entry.name;
  }
  return nullptr;
}

// Hiding other programs and showing them all again are no business of a program on a Linux
// desktop: those items stay in the menu, disabled.
bool isUnavailableAction(StandardAction action) {
  return action == StandardAction::HideOtherApplications ||
         action == StandardAction::UnhideAllApplications;
}

std::string acceleratorFor(const KeyStroke& stroke) {
  std::string accel;
  if (stroke.modifiers & kKeyControl) accel += "<Primary>";
  if (stroke.modifiers & kKeyShift) accel += "<Shift>";
  if (stroke.modifiers & kKeyAlt) accel += "<Alt>";
  return accel + stroke.key;
}

std::string acceleratorFor(const MenuBar& bar, StandardAction action) {
  const Shortcut* shortcut = shortcutFor(bar, action);
  if (!shortcut || shortcut->keys.empty()) return {};
  return acceleratorFor(shortcut->keys.front());
}

std::optional<KeyStroke> strokeOf(const GdkEventKey& event, bool* shiftTyped) {
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  KeyStroke stroke;
  if (mods & GDK_CONTROL_MASK) stroke.modifiers |= kKeyControl;
  if (mods & GDK_SHIFT_MASK) stroke.modifiers |= kKeyShift;
  if (mods & GDK_MOD1_MASK) stroke.modifiers |= kKeyAlt;
  // Super, Hyper and Meta make a stroke no shortcut of the host's has.
  if (mods & ~guint(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK)) return std::nullopt;
  const guint key = gdk_keyval_to_lower(event.keyval);
  const char* name = gdk_keyval_name(key);
  if (!name) return std::nullopt;
  stroke.key = name;
  // A symbol typed with Shift (plus on a US keyboard): Shift made the symbol, it is no modifier
  // of the stroke's. A letter's Shift always is.
  GdkModifierType consumed = GdkModifierType(0);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event.window));
  *shiftTyped = gdk_keyval_to_upper(key) == key &&
                gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode,
                                                    GdkModifierType(event.state), event.group,
                                                    nullptr, nullptr, nullptr, &consumed) &&
                (consumed & GDK_SHIFT_MASK);
  return stroke;
}

GtkPlatform::GtkPlatform(std::vector<std::string> arguments, bool underAutomation)
    : arguments_(std::move(arguments)), underAutomation_(underAutomation) {
  g_set_application_name(kProgramName);
  // Under automation this window is a test's own: it never takes another start's links, nor
  // hands its own over.
  app_ = glib::GRef<GtkApplication>::adopt(gtk_application_new(
      kApplicationId, GApplicationFlags(G_APPLICATION_HANDLES_OPEN |
                                        (underAutomation ? G_APPLICATION_NON_UNIQUE : 0))));
  g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
  g_signal_connect(app_, "open", G_CALLBACK(onOpen), this);
  // A notification's body and buttons come back as this action, with the notification's id and
  // the button's action name (empty for the body).
  g_autoptr(GSimpleAction) notification =
      g_simple_action_new(kNotificationAction, G_VARIANT_TYPE("(ss)"));
  g_signal_connect(notification, "activate", G_CALLBACK(onNotificationAction), this);
  g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(notification));
}

GtkPlatform::~GtkPlatform() {
  if (notificationServiceQuestion_) g_cancellable_cancel(notificationServiceQuestion_);
  if (GAction* notification =
          g_action_map_lookup_action(G_ACTION_MAP(app_.get()), kNotificationAction)) {
    g_signal_handlers_disconnect_by_data(notification, this);
  }
  quitSignals_.reset();
  g_signal_handlers_disconnect_by_data(app_, this);
}

// ---- the application's life -------------------------------------------------------------------

int GtkPlatform::run() {
  std::vector<char*> argv;
  for (auto& argument : arguments_) argv.push_back(argument.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(kProgramName));
  argv.push_back(nullptr);
  int status =
      g_application_run(G_APPLICATION(app_.get()), static_cast<int>(argv.size() - 1), argv.data());
  return status != 0 ? status : exitStatus_;
}

void GtkPlatform::onStartup(GApplication* app, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  glib::invokeGuarded("startup", [&] {
    // The window is made by the controller after launching; until the end is decided nothing
    // else may end the application.
    g_application_hold(app);
    self->held_ = true;
    if (!g_application_get_dbus_connection(app) && !self->underAutomation_) {
      self->runsAlone_ = true;
      self->notice("no session bus: running alone, links from other starts won't reach this one");
    }
    // The shortcuts taken before the page that belong to a menu item are the application's
    // accelerators; GTK gives them their keys before the page sees them.
    for (const auto& shortcut : self->menuBar_.shortcuts) {
      const char* name = actionName(shortcut.action);
      if (!name || shortcut.timing != ShortcutTiming::BeforePage) continue;
      std::vector<std::string> accels;
      for (const auto& key : shortcut.keys) accels.push_back(acceleratorFor(key));
      std::vector<const char*> list;
      for (const auto& accel : accels) list.push_back(accel.c_str());
      list.push_back(nullptr);
      std::string detailed = std::string("app.") + name;
      gtk_application_set_accels_for_action(self->app_, detailed.c_str(), list.data());
    }
    // A quit request from the system takes the same road as the menu's Quit.
    self->quitSignals_ = glib::installQuitSignals([self] { self->terminate(QuitCause::Signal); });
  });
}

void GtkPlatform::finishLaunching() {
  if (launched_) return;
  launched_ = true;
  if (auto delegate = this->delegate()) delegate->applicationDidFinishLaunching();
}

void GtkPlatform::onActivate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  glib::invokeGuarded("activate", [&] {
    if (!self->launched_) {
      self->finishLaunching();
      return;
    }
    // Started again while running: the other start was forwarded here.
    bool visible = self->mainWindow_ && self->mainWindow_->isVisible();
    if (auto delegate = self->delegate()) delegate->applicationShouldHandleReopen(visible);
  });
}

void GtkPlatform::onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  glib::invokeGuarded("open", [&] {
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
      g_autofree char* uri = g_file_get_uri(files[i]);
      if (uri) urls.emplace_back(uri);
    }
    self->finishLaunching();
    if (auto delegate = self->delegate()) delegate->applicationOpenURLs(urls);
  });
}

void GtkPlatform::notice(const std::string& text) {
  if (noticeHandler_) {
    loop_.post([handler = noticeHandler_, text] { handler(text); });
  } else {
    std::fprintf(stderr, "quillbay: %s\n", text.c_str());
  }
}

void GtkPlatform::terminate(QuitCause cause) {
  termination_.request(delegate(), cause);
}

void GtkPlatform::replyToApplicationShouldTerminate(bool shouldTerminate) {
  termination_.reply(shouldTerminate, delegate());
}

void GtkPlatform::endApplication() {
  if (mainWindow_) {
    gtk_widget_hide(GTK_WIDGET(mainWindow_->gtkWindow()));
    if (mainWindow_->webView()) mainWindow_->webView()->endWebProcess();
  }
  if (held_) {
    held_ = false;
    g_application_release(G_APPLICATION(app_.get()));
  }
  g_application_quit(G_APPLICATION(app_.get()));
}

void GtkPlatform::activateIgnoringOtherApps() {
  if (mainWindow_ && mainWindow_->isVisible()) {
    gtk_window_present(mainWindow_->gtkWindow());
  }
}

// ---- menu actions -----------------------------------------------------------------------------

void GtkPlatform::setMainMenu(const MenuBar& menuBar) {
  menuBar_ = menuBar;
  for (const auto& entry : kActionNames) {
    if (g_action_map_lookup_action(G_ACTION_MAP(app_.get()), entry.name)) continue;
    g_autoptr(GSimpleAction) action = g_simple_action_new(entry.name, nullptr);
    g_object_set_data(G_OBJECT(action), "qb-action",
                      GINT_TO_POINTER(static_cast<int>(entry.action) + 1));
    g_simple_action_set_enabled(action, !isUnavailableAction(entry.action));
    g_signal_connect(action, "activate", G_CALLBACK(onAction), this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action));
  }
}

void GtkPlatform::setActionEnabled(StandardAction action, bool enabled) {
  const char* name = actionName(action);
  if (!name || isUnavailableAction(action)) return;
  GAction* found = g_action_map_lookup_action(G_ACTION_MAP(app_.get()), name);
  if (found) g_simple_action_set_enabled(G_SIMPLE_ACTION(found), enabled);
}

bool GtkPlatform::actionEnabled(StandardAction action) const {
  const char* name = actionName(action);
  if (!name) return true;
  GAction* found = g_action_map_lookup_action(G_ACTION_MAP(app_.get()), name);
  return !found || g_action_get_enabled(found);
}

void GtkPlatform::onAction(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  int tag = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), "qb-action"));
  if (tag <= 0) return;
  glib::invokeGuarded("menu action",
                      [&] { self->performAction(static_cast<StandardAction>(tag - 1)); });
}

void GtkPlatform::performAction(StandardAction action) {
  GtkMainWindow* window = mainWindow_;
  auto edit = [&](const char* command) {
    if (window && window->webView()) window->webView()->executeEditingCommand(command);
  };
  auto zoom = [&](PageZoomChange change) {
    if (auto delegate = this->delegate()) delegate->changePageZoom(change);
  };
  switch (action) {
    case StandardAction::OrderFrontStandardAboutPanel:
      showAboutPanel();
      break;
    case StandardAction::Hide:
      if (window) window->miniaturize();
      break;
    case StandardAction::Terminate:
      terminate();
      break;
    case StandardAction::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardAction::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardAction::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardAction::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardAction::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardAction::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardAction::PerformMiniaturize:
      if (window) window->miniaturize();
      break;
    case StandardAction::PerformZoom:
      if (window) window->toggleZoom();
      break;
    case StandardAction::ToggleFullScreen:
      if (window) window->toggleFullScreen();
      break;
    case StandardAction::PerformClose:
      if (window) window->performClose();
      break;
    case StandardAction::Find:
    case StandardAction::FindNext:
    case StandardAction::FindPrevious:
      if (window) window->find(action);
      break;
    case StandardAction::ActualSize:
      zoom(PageZoomChange::ActualSize);
      break;
    case StandardAction::ZoomIn:
      zoom(PageZoomChange::In);
      break;
    case StandardAction::ZoomOut:
      zoom(PageZoomChange::Out);
      break;
    case StandardAction::MoveFocusToBar:
      if (window) window->moveFocusToBar();
      break;
    case StandardAction::ShowInspector:
      if (window && window->webView()) window->webView()->showInspector();
      break;
    case StandardAction::HideOtherApplications:
    case StandardAction::UnhideAllApplications:
    case StandardAction::None:
      break;
  }
}

void GtkPlatform::showAboutPanel() {
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(dialog, kProgramName);
  gtk_about_dialog_set_version(dialog, QB_VERSION);
  gtk_about_dialog_set_logo_icon_name(dialog, kApplicationId);
  if (mainWindow_) {
    gtk_window_set_transient_for(GTK_WINDOW(about), mainWindow_->gtkWindow());
    gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
  }
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(about));
}

// ---- alerts -----------------------------------------------------------------------------------

int GtkPlatform::runModalAlert(const AlertSpec& alert) {
  GtkWindow* parent = mainWindow_ && mainWindow_->isVisible() ? mainWindow_->gtkWindow() : nullptr;
  GtkWidget* dialog = buildAlertDialog(parent, alert, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  int response = alertResponse(gtk_dialog_run(GTK_DIALOG(dialog)), alert.buttons.size());
  gtk_widget_destroy(dialog);
  return response;
}

// ---- the desktop ------------------------------------------------------------------------------

namespace {

// Through the stand-in where there is one: what the desktop opens must not become this
// program's child, nor leave its own children to it (platform/system.h: adoptOrphans).
void launchDefaultFor(const std::string& uri) {
  if (!openThroughStandIn(uri)) glib::openWithDefaultProgram(uri);
}

}  // namespace

void GtkPlatform::openURL(const std::string& url) {
  launchDefaultFor(url);
}

void GtkPlatform::openFolder(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) launchDefaultFor(uri);
}

std::optional<std::string> GtkPlatform::desktopDownloadFolder() {
  return glib::desktopDownloadFolder();
}

std::optional<std::uint64_t> GtkPlatform::freeSpace(const std::string& path) {
  return glib::freeSpace(path);
}

void GtkPlatform::openFile(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) launchDefaultFor(uri);
}

void GtkPlatform::showFileInFolder(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  GDBusConnection* bus =
      app_ ? g_application_get_dbus_connection(G_APPLICATION(app_.get())) : nullptr;
  if (!uri || !bus) {
    openFolder(std::filesystem::path(path).parent_path().string());
    return;
  }
  const char* uris[] = {uri, nullptr};
  // The file manager selects the file; where none answers for the name, its folder is opened.
  // The platform outlives the loop that delivers the answer.
  struct Fallback {
    GtkPlatform* platform;
    std::string folder;
  };
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Fallback> fallback(static_cast<Fallback*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) return;
        glib::invokeGuarded("show in folder",
                            [&] { fallback->platform->openFolder(fallback->folder); });
      },
      new Fallback{this, std::filesystem::path(path).parent_path().string()});
}

bool GtkPlatform::fileWouldRun(const std::string& path) {
  return glib::fileWouldRun(path);
}

std::optional<Rect> GtkPlatform::mainScreenVisibleFrame() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
}

// ---- desktop notifications ----------------------------------------------------------------------
//
// Through GNotification, which picks the desktop's service (GNOME's own, or the freedesktop one
// every notification daemon offers) and sends the application's id with each, for its name and
// icon. Without a service GLib would warn on every one and show nothing, so the freedesktop
// service is asked for once first (which starts it where the bus can).

void GtkPlatform::showNotification(const DesktopNotification& notification) {
  switch (notificationService_) {
    case NotificationService::Present:
      sendNotification(notification);
      return;
    case NotificationService::Absent:
      notificationsOff(notificationsOffReason_);
      return;
    case NotificationService::Asking:
      std::erase_if(notificationsWaiting_,
                    [&](const DesktopNotification& n) { return n.id == notification.id; });
      notificationsWaiting_.push_back(notification);
      return;
    case NotificationService::Unknown:
      break;
  }
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
  if (!bus) {
    notificationService_ = NotificationService::Absent;
    notificationsOffReason_ = "no session bus";
    notificationsOff(notificationsOffReason_);
    return;
  }
  notificationService_ = NotificationService::Asking;
  notificationsWaiting_.push_back(notification);
  notificationServiceQuestion_ = glib::GRef<GCancellable>::adopt(g_cancellable_new());
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetServerInformation", nullptr,
                         G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, 10000,
                         notificationServiceQuestion_, onNotificationServiceAnswer, this);
}

void GtkPlatform::onNotificationServiceAnswer(GObject* bus, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // Cancelled: the platform is gone.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<GtkPlatform*>(data);
  glib::invokeGuarded("notification service", [&] {
    self->notificationServiceQuestion_.reset();
    std::vector<DesktopNotification> waiting;
    waiting.swap(self->notificationsWaiting_);
    if (answer) {
      self->notificationService_ = NotificationService::Present;
      for (const auto& notification : waiting) self->sendNotification(notification);
      return;
    }
    self->notificationService_ = NotificationService::Absent;
    if (g_dbus_error_is_remote_error(error)) {
      g_autofree char* name = g_dbus_error_get_remote_error(error);
      g_dbus_error_strip_remote_error(error);
      bool absent = name && (g_str_equal(name, "org.freedesktop.DBus.Error.ServiceUnknown") ||
                             g_str_equal(name, "org.freedesktop.DBus.Error.NameHasNoOwner"));
      self->notificationsOffReason_ =
          absent ? "no notification service on the session bus" : error->message;
    } else {
      self->notificationsOffReason_ = error ? error->message : "no answer";
    }
    for (size_t i = 0; i < waiting.size(); ++i)
      self->notificationsOff(self->notificationsOffReason_);
  });
}

void GtkPlatform::sendNotification(const DesktopNotification& notification) {
  g_autoptr(GNotification) shown = g_notification_new(notification.title.c_str());
  if (!notification.body.empty()) g_notification_set_body(shown, notification.body.c_str());
  g_autoptr(GIcon) icon = g_themed_icon_new(kApplicationId);
  g_notification_set_icon(shown, icon);
  const std::string action = std::string("app.") + kNotificationAction;
  g_notification_set_default_action_and_target(shown, action.c_str(), "(ss)",
                                               notification.id.c_str(), "");
  for (const auto& button : notification.buttons) {
    g_notification_add_button_with_target(shown, button.title.c_str(), action.c_str(), "(ss)",
                                          notification.id.c_str(), button.action.c_str());
  }
  g_application_send_notification(G_APPLICATION(app_.get()), notification.id.c_str(), shown);
}

void GtkPlatform::withdrawNotification(const std::string& id) {
  std::erase_if(notificationsWaiting_, [&](const DesktopNotification& n) { return n.id == id; });
  if (notificationService_ == NotificationService::Present) {
    g_application_withdraw_notification(G_APPLICATION(app_.get()), id.c_str());
  }
}

void GtkPlatform::notificationsOff(const std::string& reason) {
  loop_.post([this, reason] {
    if (auto delegate = this->delegate()) delegate->notificationsUnavailable(reason);
  });
}

void GtkPlatform::onNotificationAction(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (!parameter) return;
  glib::invokeGuarded("notification", [&] {
    const char* id = nullptr;
    const char* action = nullptr;
    g_variant_get(parameter, "(&s&s)", &id, &action);
    if (auto delegate = self->delegate()) delegate->notificationActivated(id, action);
  });
}

std::vector<std::string> GtkPlatform::spellingDictionaries() {
  std::vector<std::string> names;
  glib::Owned<EnchantBroker, enchant_broker_free> broker(enchant_broker_init());
  if (!broker) return names;
  enchant_broker_list_dicts(
      broker.get(),
      [](const char* tag, const char*, const char*, const char*, void* data) {
        auto* list = static_cast<std::vector<std::string>*>(data);
        if (tag && std::find(list->begin(), list->end(), tag) == list->end()) list->push_back(tag);
      },
      &names);
  return names;
}

SpawnResult GtkPlatform::launch(const SpawnSpec& launchSpec, ChildCallbacks callbacks) {
  return glib::launchChild(launchSpec, std::move(callbacks));
}

void GtkPlatform::sendHttp(const HttpRequest& request, std::function<void(HttpResult)> done) {
  glib::sendHttp(request, std::move(done));
}

std::unique_ptr<Window> GtkPlatform::makeWindow(const Rect& contentRect) {
  auto window = std::make_unique<GtkMainWindow>(*this, contentRect);
  mainWindow_ = window.get();
  return window;
}

// ---- WebKit's data ----------------------------------------------------------------------------

bool GtkPlatform::pageSandboxAllowed() {
  if (!sandboxProbe_) sandboxProbe_ = std::make_unique<SandboxProbe>();
  const std::optional<std::string>& reason = sandboxProbe_->reasonWithoutSandbox();
  if (reason && !sandboxNoticed_) {
    sandboxNoticed_ = true;
    notice("the page runs without a sandbox: " + *reason);
  }
  return !reason;
}

std::string webCacheFolder() {
  return personsCacheHome() + "/" + kProgramName;
}

std::string ownCacheHome() {
  return webCacheFolder() + "/libraries";
}

WebKitWebContext* newPersistentWebContext(bool sandboxed) {
  // Where WebKit kept this program's data while its program name was "quillbay" (it names its
  // folders after the program name); kept there, so nothing a person had is lost. The cache
  // folder is the person's, not below this program's own cache home.
  g_autofree char* data = g_build_filename(g_get_user_data_dir(), kProgramName, nullptr);
  const std::string cache = webCacheFolder();
  // The default context keeps the HSTS list with the data, a given base with the cache: named
  // here, so every file stays where it was.
  g_autoptr(WebKitWebsiteDataManager) manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory",
                                      cache.c_str(), "hsts-cache-directory", data, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // Before any web process starts: WebKit decides it when it starts the first.
  webkit_web_context_set_sandbox_enabled(context, sandboxed);
  g_autofree char* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

bool applicationRunsInThisSession() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

// ---- the factory ------------------------------------------------------------------------------

std::unique_ptr<Platform> createGtkPlatform(const std::vector<std::string>& arguments,
                                            NoticeHandler notices, bool underAutomation) {
  compat::chooseRendererBeforeWebKitStarts();
  // First, before GLib reads the cache home (once per process): WebKit mounts the whole of it,
  // read-write, into the page's sandbox, so it gets one that holds only what this program's
  // libraries keep there (font and media caches, WebKit's sockets where no runtime folder is
  // set). The server and what is opened outside get the person's own.
  const std::string cacheHome = ownCacheHome();
  makePrivateDirectory(cacheHome, 0700);
  useOwnCacheHome(cacheHome);
  // The program name is what GTK gives the window as its Wayland app_id and as the instance
  // part of its X11 WM_CLASS (the class part, taken when GDK starts, is the same with a capital
  // first letter, "Org.quillbay.Host"): the application id, so that a shell matches the window
  // to the launcher entry of the same name. The name people read stays "quillbay".
  g_set_prgname(kApplicationId);
  // Runs while GTK opens the display and the application registers; read when the page's web
  // context is made.
  auto sandboxProbe = std::make_unique<SandboxProbe>();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto platform = std::make_unique<GtkPlatform>(arguments, underAutomation);
  platform->setNoticeHandler(std::move(notices));
  platform->setSandboxProbe(std::move(sandboxProbe));
  return platform;
}

}  // namespace qb::platform::gtk
