// The main window: a GtkApplicationWindow holding the menu bar and the page view. Its frame is
// the window's size with the menu bar, window-manager decorations excluded.
#include <cmath>
#include <memory>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/glib/frame_store.h"
#include "platform/gtk/gtk_internal.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace qb::platform::gtk {

namespace {

GtkWidget* buildMenuBar(const MenuBar& bar) {
  GtkWidget* menuBar = gtk_menu_bar_new();
  for (const auto& menu : bar.menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
    GtkWidget* submenu = gtk_menu_new();
    for (const auto& item : menu.items) {
      if (item.isSeparator()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.title.c_str());
      if (const char* name = actionName(item.action)) {
        std::string detailed = std::string("app.") + name;
        gtk_actionable_set_action_name(GTK_ACTIONABLE(entry), detailed.c_str());
      }
      // The shortcut is shown here; only those taken before the page are accelerators (the
      // rest wait for the page to leave their key alone, and editing keys are the page's own).
      std::string accel = acceleratorFor(bar, item.action);
      guint key = 0;
      GdkModifierType mods = GdkModifierType(0);
      if (!accel.empty()) gtk_accelerator_parse(accel.c_str(), &key, &mods);
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
      if (key && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menuBar), top);
  }
  return menuBar;
}

}  // namespace

GtkMainWindow::GtkMainWindow(GtkPlatform& platform, const Rect& contentRect) : platform_(platform) {
  window_ = glib::GRef<GtkWidget>::share(gtk_application_window_new(platform.application()));
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_.get()), FALSE);
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_.get()), box_);
  menuBar_ = buildMenuBar(platform.menuBar());
  gtk_box_pack_start(GTK_BOX(box_), menuBar_, FALSE, FALSE, 0);
  // Right below the menu bar, above anything else the window shows above the page.
  pageBar_.placeIn(box_, 1);
  // Shown now (the window itself is not) so that the bar can be measured for the frame.
  gtk_widget_show_all(box_);

  frame_ = frameRectForContentRect(contentRect);
  gtk_window_set_default_size(GTK_WINDOW(window_.get()),
                              std::max(1, int(std::lround(frame_.width))),
                              std::max(1, int(std::lround(frame_.height))));

  g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigureEvent), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowStateEvent), this);
  // Before the page: a stuck page never answers a key, and F6 must still reach the bar.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
  // After GTK's own handling, which hands the key to the focused widget first: the page's view
  // answers every key at once and, when the page leaves one unhandled (no preventDefault),
  // WebKit sends the same event through the window again, which then reaches this handler.
  g_signal_connect_after(window_, "key-press-event", G_CALLBACK(onKeyLeftByPage), this);
}

GtkMainWindow::~GtkMainWindow() {
  platform_.forgetWindow(this);
  g_signal_handlers_disconnect_by_data(window_, this);
  appearanceWatch_.reset();
  if (backgroundStyle_) {
    gtk_style_context_remove_provider_for_screen(gtk_widget_get_screen(window_),
                                                 GTK_STYLE_PROVIDER(backgroundStyle_.get()));
  }
  g_clear_handle_id(&zoomLevelTimeout_, g_source_remove);
  findBar_.reset();
  if (web_) g_signal_handlers_disconnect_by_data(web_->view(), this);
  pageBar_.hide();
  refusedBar_.hide();
  downloadsBar_.hide();
  web_.reset();
  gtk_widget_destroy(window_);
}

double GtkMainWindow::menuBarHeight() const {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(menuBar_, &minimum, &natural);
  return natural;
}

// The y axis points down, so the bar's height is taken off the top and added to the height. With a
// bar of 25, content at (100, 200) sized 800 x 600 gives a frame at (100, 175) sized 800 x 625.
Rect GtkMainWindow::frameRectForContentRect(const Rect& content) const {
  double bar = menuBarHeight();
  return Rect{content.x, content.y - bar, content.width, content.height + bar};
}

void GtkMainWindow::setFrame(const Rect& frame) {
  frame_ = frame;
  int width = std::max(1, int(std::lround(frame.width)));
  int height = std::max(1, int(std::lround(frame.height)));
  if (shown_) {
    gtk_window_resize(GTK_WINDOW(window_.get()), width, height);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window_.get()), width, height);
  }
  gtk_window_move(GTK_WINDOW(window_.get()), int(std::lround(frame.x)), int(std::lround(frame.y)));
}

void GtkMainWindow::center() {
  auto screen = platform_.mainScreenVisibleFrame();
  if (!screen) return;
  Rect frame = frame_;
  frame.x = std::floor(screen->x + (screen->width - frame.width) / 2);
  frame.y = std::floor(screen->y + (screen->height - frame.height) / 2);
  frame_ = frame;
  gtk_window_move(GTK_WINDOW(window_.get()), int(frame.x), int(frame.y));
}

void GtkMainWindow::setTitle(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_.get()), title.c_str());
}

void GtkMainWindow::setMinSize(const Size& size) {
  GdkGeometry geometry{};
  geometry.min_width = int(std::lround(size.width));
  geometry.min_height = int(std::lround(size.height));
  gtk_window_set_geometry_hints(GTK_WINDOW(window_.get()), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void GtkMainWindow::setFrameAutosaveName(const std::string& name) {
  autosaveName_ = name;
  if (auto saved = glib::loadFrame(name)) setFrame(*saved);
  // The saved frame stays the normal one underneath: leaving the state gives it back.
  if (glib::loadFrameValue(name, glib::kMaximizedKey) == "true") {
    maximized_ = true;
    stateChangePending_ = true;
    gtk_window_maximize(GTK_WINDOW(window_.get()));
  }
  if (glib::loadFrameValue(name, glib::kFullScreenKey) == "true") {
    fullScreen_ = true;
    stateChangePending_ = true;
    gtk_window_fullscreen(GTK_WINDOW(window_.get()));
  }
}

void GtkMainWindow::saveFrameUsingName(const std::string& name) {
  recordFrame();
  saveFrameAndState(name);
}

void GtkMainWindow::saveFrameAndState(const std::string& name) {
  glib::saveFrame(name, frame_);
  glib::saveFrameValue(name, glib::kMaximizedKey, maximized_ ? "true" : "false");
  glib::saveFrameValue(name, glib::kFullScreenKey, fullScreen_ ? "true" : "false");
}

std::optional<std::string> GtkMainWindow::savedPageZoom() const {
  if (autosaveName_.empty()) return std::nullopt;
  return glib::loadFrameValue(autosaveName_, glib::kPageZoomKey);
}

void GtkMainWindow::savePageZoom(const std::string& text) {
  if (!autosaveName_.empty()) glib::saveFrameValue(autosaveName_, glib::kPageZoomKey, text);
}

namespace {

// Asked at run time as well, since a build with Wayland support may still be running on X11.
bool positionIsKnown() {
#ifdef GDK_WINDOWING_WAYLAND
  return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
  return true;
#endif
}

}  // namespace

// The frame as the window system has it now; kept while the window is hidden, so it can still
// be saved after a close.
void GtkMainWindow::recordFrame() {
  if (!shown_ || closed_ || !gtk_widget_get_visible(window_) || stateChangePending_) return;
  // The normal frame stays what it was underneath these states.
  if (state_ & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
                GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_TILED))
    return;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_.get()), &width, &height);
  // Leaving a state, the window system reports the state's size once more before the normal one.
  if (leftStateSize_) {
    if (leftStateSize_->width == width && leftStateSize_->height == height) return;
    leftStateSize_.reset();
  }
  if (!positionIsKnown()) {
    // The compositor places the window and never tells where: the size is the window's, the
    // position stays what it was (saved or centred), for the next start on X11.
    frame_.width = width;
    frame_.height = height;
    return;
  }
  gtk_window_get_position(GTK_WINDOW(window_.get()), &x, &y);
  frame_ = Rect{double(x), double(y), double(width), double(height)};
}

bool GtkMainWindow::isMiniaturized() const {
  // The request counts until the window system reports on it, so a call right after miniaturize()
  // already answers true.
  return iconifyRequested_ || (state_ & GDK_WINDOW_STATE_ICONIFIED);
}

void GtkMainWindow::miniaturize() {
  iconifyRequested_ = true;
  gtk_window_iconify(GTK_WINDOW(window_.get()));
}

void GtkMainWindow::deminiaturize() {
  iconifyRequested_ = false;
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
}

void GtkMainWindow::makeKeyAndOrderFront() {
  closed_ = false;
  if (!shown_) {
    shown_ = true;
    gtk_widget_show_all(window_);
    // The icon, this window's and the dialogs', once this one is on its way: finding it reads
    // the icon theme and draws the picture, milliseconds the first frame need not wait for.
    std::shared_ptr<GtkWidget> window(GTK_WIDGET(g_object_ref(window_.get())), g_object_unref);
    platform_.mainLoop().post([window] {
      gtk_window_set_default_icon_name(kApplicationId);
      gtk_window_set_icon_name(GTK_WINDOW(window.get()), kApplicationId);
    });
  }
  if (isMiniaturized()) deminiaturize();
  gtk_window_present(GTK_WINDOW(window_.get()));
  // The map request leaves now, not when the loop next runs: whoever calls this may go on with
  // long work (making the web view) before it returns to the loop.
  gdk_display_flush(gtk_widget_get_display(window_));
}

bool GtkMainWindow::isVisible() const {
  return shown_ && !closed_ && gtk_widget_get_visible(window_);
}

void GtkMainWindow::close() {
  if (closed_) return;
  recordFrame();
  closed_ = true;
  if (!autosaveName_.empty()) saveFrameAndState(autosaveName_);
  gtk_widget_hide(window_);
  if (auto delegate = platform_.delegate()) delegate->windowWillClose();
}

// The polite way to close: the delegate may refuse, and without a delegate the window just closes.
// close() itself never asks.
void GtkMainWindow::performClose() {
  if (closed_) return;
  auto delegate = platform_.delegate();
  if (!delegate || delegate->windowShouldClose()) close();
}

void GtkMainWindow::toggleFullScreen() {
  if (state_ & GDK_WINDOW_STATE_FULLSCREEN) {
    gtk_window_unfullscreen(GTK_WINDOW(window_.get()));
  } else {
    stateChangePending_ = true;
    gtk_window_fullscreen(GTK_WINDOW(window_.get()));
  }
}

void GtkMainWindow::toggleZoom() {
  if (state_ & GDK_WINDOW_STATE_MAXIMIZED) {
    gtk_window_unmaximize(GTK_WINDOW(window_.get()));
  } else {
    stateChangePending_ = true;
    gtk_window_maximize(GTK_WINDOW(window_.get()));
  }
}

gboolean GtkMainWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  glib::invokeGuarded("delete-event", [&] { self->performClose(); });
  // The window is never destroyed by GTK: close() hides it and the controller owns it.
  return TRUE;
}

gboolean GtkMainWindow::onConfigureEvent(GtkWidget*, GdkEvent*, gpointer data) {
  // Configure events come for moves and resizes alike, which keeps frame_ current without polling.
  // Returning FALSE lets GTK go on with its own handling.
  static_cast<GtkMainWindow*>(data)->recordFrame();
  return FALSE;
}

gboolean GtkMainWindow::onWindowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  const GdkWindowState state = event->new_window_state;
  self->state_ = state;
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    self->iconifyRequested_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  if (state & GDK_WINDOW_STATE_WITHDRAWN) return FALSE;
  constexpr auto kSized =
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    self->stateChangePending_ = false;
  }
  if ((event->changed_mask & kSized) && !(state & kSized)) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(self->window_.get()), &width, &height);
    self->leftStateSize_ = Size{double(width), double(height)};
  }
  if (!self->closed_) {
    self->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->fullScreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) && !self->pageFullScreen_;
  }
  // Full screen is the page's alone, the window's or an element's.
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    gtk_widget_set_visible(self->menuBar_, !(state & GDK_WINDOW_STATE_FULLSCREEN));
  }
  return FALSE;
}

gboolean GtkMainWindow::onPageFullScreen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // Already in the window's own full screen, the element takes it over; leaving the element
  // leaves both, as WebKit does.
  self->pageFullScreen_ = true;
  self->fullScreen_ = false;
  self->stateChangePending_ = !(self->state_ & GDK_WINDOW_STATE_FULLSCREEN);
  return FALSE;
}

gboolean GtkMainWindow::onPageLeftFullScreen(WebKitWebView*, gpointer data) {
  static_cast<GtkMainWindow*>(data)->pageFullScreen_ = false;
  return FALSE;
}

// ---- the host's shortcuts --------------------------------------------------------------------

gboolean GtkMainWindow::onKeyLeftByPage(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  gboolean handled = FALSE;
  glib::invokeGuarded("key-press-event", [&] {
    handled = self->actOnHostShortcut(*event, ShortcutTiming::AfterPage);
  });
  return handled;
}

bool GtkMainWindow::actOnHostShortcut(const GdkEventKey& event, ShortcutTiming timing) {
  bool shiftTyped = false;
  std::optional<KeyStroke> stroke = strokeOf(event, &shiftTyped);
  if (!stroke) return false;
  const MenuBar& bar = platform_.menuBar();
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_.get()));
  GtkWidget* pageBar = pageBar_.widget();
  if (timing == ShortcutTiming::BeforePage && pageBar && focus &&
      (focus == pageBar || gtk_widget_is_ancestor(focus, pageBar)) &&
      shortcutPressedBy(bar, *stroke, timing, ShortcutScope::PageBar, shiftTyped)) {
    return pageBar_.pressEscape();
  }
  // Escape on the downloads bar closes what ended.
  if (timing == ShortcutTiming::BeforePage && downloadsBar_.hasFocus() &&
      shortcutPressedBy(bar, *stroke, timing, ShortcutScope::PageBar, shiftTyped)) {
    downloadsBar_.pressEscape();
    return true;
  }
  const Shortcut* shortcut =
      shortcutPressedBy(bar, *stroke, timing, ShortcutScope::Window, shiftTyped);
  // Quit and Close are the application's accelerators, which GTK has already given their keys.
  if (!shortcut || (timing == ShortcutTiming::BeforePage && actionName(shortcut->action))) {
    return false;
  }
  if (isUnavailableAction(shortcut->action) || !platform_.actionEnabled(shortcut->action)) {
    return false;
  }
  // F6 with no bar to go to stays the page's.
  if (shortcut->action == StandardAction::MoveFocusToBar) return moveFocusToBar();
  // Without the developer tools the keys stay the page's.
  if (shortcut->action == StandardAction::ShowInspector) return web_ && web_->showInspector();
  platform_.performAction(shortcut->action);
  return true;
}

void GtkMainWindow::find(StandardAction action) {
  if (!findBar_) return;
  switch (action) {
    case StandardAction::Find:
      findBar_->open();
      break;
    case StandardAction::FindNext:
      findBar_->findNext();
      break;
    case StandardAction::FindPrevious:
      findBar_->findPrevious();
      break;
    default:
      break;
  }
}

gboolean GtkMainWindow::onViewScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK) return FALSE;
  double notches = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      notches = 1;
      break;
    case GDK_SCROLL_DOWN:
      notches = -1;
      break;
    case GDK_SCROLL_SMOOTH:
      notches = -event->delta_y;
      break;
    default:
      return FALSE;
  }
  glib::invokeGuarded("scroll-event", [&] {
    if (auto delegate = self->platform_.delegate()) delegate->scrollPageZoom(notches);
  });
  return TRUE;
}

gboolean GtkMainWindow::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  gboolean handled = FALSE;
  glib::invokeGuarded(
      "key press", [&] { handled = self->actOnHostShortcut(*event, ShortcutTiming::BeforePage); });
  return handled;
}

bool GtkMainWindow::moveFocusToBar() {
  std::vector<GtkWidget*> bars;
  for (GtkWidget* bar : {pageBar_.widget(), refusedBar_.widget(), downloadsBar_.widget()}) {
    if (bar) bars.push_back(bar);
  }
  if (bars.empty()) return false;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_.get()));
  size_t next = 0;
  for (size_t i = 0; i < bars.size(); ++i) {
    if (focus && (focus == bars[i] || gtk_widget_is_ancestor(focus, bars[i]))) next = i + 1;
  }
  if (next < bars.size()) {
    gtk_widget_child_focus(bars[next], GTK_DIR_TAB_FORWARD);
  } else if (web_) {
    gtk_widget_grab_focus(GTK_WIDGET(web_->view()));
  }
  return true;
}

void GtkMainWindow::showPageBar(const PageBarContent& bar, std::function<void(size_t)> pressed) {
  pageBar_.show(bar, std::move(pressed));
}

void GtkMainWindow::hidePageBar() {
  pageBar_.hide();
}

void GtkMainWindow::showZoomLevel(const std::string& text, double seconds) {
  if (!zoomLevel_) return;
  gtk_label_set_text(GTK_LABEL(zoomLevel_), text.c_str());
  atk_object_set_name(gtk_widget_get_accessible(zoomLevel_), text.c_str());
  gtk_widget_show(zoomLevel_);
  g_clear_handle_id(&zoomLevelTimeout_, g_source_remove);
  zoomLevelTimeout_ = g_timeout_add(
      guint(std::lround(seconds * 1000)),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkMainWindow*>(data);
        self->zoomLevelTimeout_ = 0;
        gtk_widget_hide(self->zoomLevel_);
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkMainWindow::showDownloadsRefusedBar(const PageBarContent& bar,
                                            std::function<void(size_t)> pressed) {
  // Below the page bar, which goes right below the menu bar.
  refusedBar_.placeIn(box_, pageBar_.isShown() ? 2 : 1);
  refusedBar_.show(bar, std::move(pressed));
}

void GtkMainWindow::hideDownloadsRefusedBar() {
  refusedBar_.hide();
}

void GtkMainWindow::showDownloadsBar(const DownloadsBarContent& bar,
                                     std::function<void(const DownloadsBarEvent&)> event) {
  downloadsBar_.placeIn(window_, box_);
  downloadsBar_.show(bar, std::move(event));
}

void GtkMainWindow::hideDownloadsBar() {
  downloadsBar_.hide();
}

bool GtkMainWindow::isKeyWindow() const {
  return gtk_window_is_active(GTK_WINDOW(window_.get()));
}

WebView& GtkMainWindow::createWebView(const WebViewConfiguration& configuration) {
  if (!web_) {
    web_ = std::make_unique<GtkWebViewHost>(platform_, configuration);
    findBar_ = std::make_unique<FindBar>(web_->view(), [this](std::optional<unsigned> matches) {
      auto delegate = platform_.delegate();
      return delegate ? delegate->findMatchCountText(matches) : std::string();
    });
    gtk_box_pack_start(GTK_BOX(box_), findBar_->widget(), FALSE, FALSE, 0);
    // The page, with the zoom level shown over its top right corner when it changes.
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(web_->view()));
    zoomLevel_ = gtk_label_new("");
    gtk_widget_set_no_show_all(zoomLevel_, TRUE);
    gtk_widget_set_halign(zoomLevel_, GTK_ALIGN_END);
    gtk_widget_set_valign(zoomLevel_, GTK_ALIGN_START);
    gtk_widget_set_margin_top(zoomLevel_, 12);
    gtk_widget_set_margin_end(zoomLevel_, 12);
    // The theme's look for text over content, light or dark.
    gtk_style_context_add_class(gtk_widget_get_style_context(zoomLevel_), "osd");
    gtk_style_context_add_class(gtk_widget_get_style_context(zoomLevel_), "app-notification");
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), zoomLevel_);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), zoomLevel_, TRUE);
    gtk_box_pack_start(GTK_BOX(box_), overlay_, TRUE, TRUE, 0);
    g_signal_connect(web_->view(), "scroll-event", G_CALLBACK(onViewScroll), this);
    g_signal_connect(web_->view(), "enter-fullscreen", G_CALLBACK(onPageFullScreen), this);
    g_signal_connect(web_->view(), "leave-fullscreen", G_CALLBACK(onPageLeftFullScreen), this);
    if (shown_) {
      gtk_widget_show(overlay_);
      gtk_widget_show(GTK_WIDGET(web_->view()));
      // The window chose its focus when it was shown, before the view was there.
      gtk_widget_grab_focus(GTK_WIDGET(web_->view()));
    }
  }
  return *web_;
}

// ---- sheets -----------------------------------------------------------------------------------

namespace {

struct AlertSheet {
  std::function<void(AlertResult)> done;
  GtkWidget* entry = nullptr;
  size_t buttons = 0;
  GtkWidget* checkBox = nullptr;
};

void onAlertSheetResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* sheet = static_cast<AlertSheet*>(data);
  glib::invokeGuarded("sheet response", [&] {
    AlertResult result;
    result.response = alertResponse(response, sheet->buttons);
    if (sheet->entry) result.accessoryText = gtk_entry_get_text(GTK_ENTRY(sheet->entry));
    if (sheet->checkBox) {
      result.checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sheet->checkBox));
    }
    auto done = std::move(sheet->done);
    // Destroying the dialog frees `sheet`.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done) done(std::move(result));
  });
}

struct PanelSheet {
  std::function<void(OpenPanelResult)> done;
};

void onPanelResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* sheet = static_cast<PanelSheet*>(data);
  glib::invokeGuarded("open panel response", [&] {
    OpenPanelResult result;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> urls;
      g_autoptr(GSList) uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = uris; item; item = item->next) {
        g_autofree char* uri = static_cast<char*>(item->data);
        urls.emplace_back(uri);
      }
      result = std::move(urls);
    }
    auto done = std::move(sheet->done);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done) done(std::move(result));
  });
}

struct PrintSheet {
  std::function<void()> done;
  glib::GRef<WebKitPrintOperation> operation;
};

void onPrintResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* sheet = static_cast<PrintSheet*>(data);
  glib::invokeGuarded("print dialog response", [&] {
    if (response == GTK_RESPONSE_OK) {
      auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
      g_autoptr(GtkPrintSettings) settings = gtk_print_unix_dialog_get_settings(chooser);
      webkit_print_operation_set_print_settings(sheet->operation.get(), settings);
      webkit_print_operation_set_page_setup(sheet->operation.get(),
                                            gtk_print_unix_dialog_get_page_setup(chooser));
      webkit_print_operation_print(sheet->operation.get());
    }
    auto done = std::move(sheet->done);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done) done();
  });
}

}  // namespace

SheetId GtkMainWindow::beginPrintSheet(std::function<void()> done) {
  glib::GRef<WebKitPrintOperation> operation;
  if (web_) operation = web_->takePrintRequest();
  if (!operation) {
    platform_.mainLoop().post(std::move(done));
    return 0;
  }
  GtkWidget* dialog =
      gtk_print_unix_dialog_new(g_get_application_name(), GTK_WINDOW(window_.get()));
  auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_embed_page_setup(chooser, TRUE);
  // No preview: what prints is the page as it is when Print is pressed.
  gtk_print_unix_dialog_set_manual_capabilities(
      chooser, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                    GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                    GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                    GTK_PRINT_CAPABILITY_GENERATE_PS));
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation.get())) {
    gtk_print_unix_dialog_set_settings(chooser, settings);
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation.get())) {
    gtk_print_unix_dialog_set_page_setup(chooser, setup);
  }
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* sheet = new PrintSheet{std::move(done), std::move(operation)};
  g_object_set_data_full(G_OBJECT(dialog), "qb-sheet", sheet,
                         [](gpointer data) { delete static_cast<PrintSheet*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(onPrintResponse), sheet);
  const SheetId id = rememberSheet(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return id;
}

SheetId GtkMainWindow::rememberSheet(GtkWidget* dialog) {
  const SheetId id = nextSheet_++;
  sheets_[id] = dialog;
  // Window-modal, not GTK-modal: a modal dialog grabs the whole window group, and the menus, Quit,
  // Close and the window's close button would do nothing while it is up. The sheet is a window of
  // its own group (a grab inside it stays there) and of the application (its accelerators, Quit
  // and Close among them, act from inside it); the page under it takes no input meanwhile.
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  g_autoptr(GtkWindowGroup) group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  gtk_window_set_application(GTK_WINDOW(dialog), platform_.application());
  if (sheets_.size() == 1 && web_) gtk_widget_set_sensitive(GTK_WIDGET(web_->view()), FALSE);
  g_object_set_data(G_OBJECT(dialog), "qb-sheet-id", GUINT_TO_POINTER(id));
  g_signal_connect(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        self->sheets_.erase(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "qb-sheet-id")));
        if (self->sheets_.empty() && self->web_) {
          gtk_widget_set_sensitive(GTK_WIDGET(self->web_->view()), TRUE);
        }
      }),
      this);
  return id;
}

void GtkMainWindow::endSheet(SheetId sheet, const AlertResult& result) {
  auto found = sheets_.find(sheet);
  if (found == sheets_.end()) return;
  // A file chooser takes anything but its Open as a cancel.
  const int response =
      result.response == kAlertDismissed ? GTK_RESPONSE_DELETE_EVENT : result.response;
  auto dialog =
      std::make_shared<glib::GRef<GtkWidget>>(glib::GRef<GtkWidget>::share(found->second));
  // From the loop, as a person's answer comes: a dialog destroyed meanwhile has no handler left.
  platform_.mainLoop().post([dialog, response] {
    if (!gtk_widget_in_destruction(dialog->get()))
      gtk_dialog_response(GTK_DIALOG(dialog->get()), response);
  });
}

SheetId GtkMainWindow::beginSheet(const AlertSpec& alert, std::function<void(AlertResult)> done) {
  auto* sheet = new AlertSheet{std::move(done), nullptr, alert.buttons.size()};
  GtkWidget* dialog =
      buildAlertDialog(GTK_WINDOW(window_.get()), alert, &sheet->entry, &sheet->checkBox);
  // A sheet that goes away with its window (the controller is being torn down) is dropped
  // unanswered.
  g_object_set_data_full(G_OBJECT(dialog), "qb-sheet", sheet,
                         [](gpointer data) { delete static_cast<AlertSheet*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(onAlertSheetResponse), sheet);
  const SheetId id = rememberSheet(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return id;
}

SheetId GtkMainWindow::beginOpenPanelSheet(const OpenPanelOptions& options,
                                           std::function<void(OpenPanelResult)> done) {
  // GTK's chooser picks either files or folders; a panel that may choose folders picks folders.
  GtkFileChooserAction action = options.canChooseDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(nullptr, GTK_WINDOW(window_.get()), action, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.allowsMultipleSelection);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* sheet = new PanelSheet{std::move(done)};
  g_object_set_data_full(G_OBJECT(dialog), "qb-sheet", sheet,
                         [](gpointer data) { delete static_cast<PanelSheet*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(onPanelResponse), sheet);
  const SheetId id = rememberSheet(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return id;
}

}  // namespace qb::platform::gtk
