// The appearance pages see, and colours shown in it: the main window's background (its X window's
// own pixel, and its GTK background through a style class of its own) and the web view's.
#include <cstdio>

#include "platform/glib/callback_guard.h"
#include "platform/gtk/gtk_internal.h"

// Last: X11's headers define macros (None, Status) that clash with ordinary names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef None
#undef Status
#endif

namespace qb::platform::gtk {

namespace {

bool endsWith(const char* text, const char* suffix) {
  return text && g_str_has_suffix(text, suffix);
}

// The style class only the main window carries, so its dialogs keep the theme's colours.
constexpr const char* kMainWindowClass = "quillbay-main";

}  // namespace

bool prefersDarkAppearance(bool preferDarkSetting, const char* themeVariable,
                           const char* themeName) {
  // WebKit's own rule for `prefers-color-scheme`, in its order: the setting, then GTK_THEME when
  // it is set at all, then the theme's name.
  if (preferDarkSetting) return true;
  if (themeVariable) {
    return endsWith(themeVariable, "-dark") || endsWith(themeVariable, "-Dark") ||
           endsWith(themeVariable, ":dark");
  }
  return endsWith(themeName, "-dark") || endsWith(themeName, "-Dark");
}

bool appearanceIsDark() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean preferDark = FALSE;
  g_autofree gchar* themeName = nullptr;
  if (settings) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
                 &themeName, nullptr);
  }
  return prefersDarkAppearance(preferDark, g_getenv("GTK_THEME"), themeName);
}

const Color& colorForAppearance(const AppearanceColors& colors) {
  return appearanceIsDark() ? colors.dark : colors.light;
}

GdkRGBA rgbaOf(const Color& color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1.0};
}

AppearanceWatch::AppearanceWatch(std::function<void()> changed)
    : settings_(glib::GRef<GtkSettings>::share(gtk_settings_get_default())),
      changed_(std::move(changed)) {
  if (!settings_) return;
  for (const char* signal :
       {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
    g_signal_connect(settings_, signal, G_CALLBACK(onNotify), this);
  }
}

AppearanceWatch::~AppearanceWatch() {
  if (!settings_) return;
  g_signal_handlers_disconnect_by_data(settings_, this);
}

void AppearanceWatch::onNotify(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<AppearanceWatch*>(data);
  glib::invokeGuarded("appearance changed", [&] { self->changed_(); });
}

// ---- the main window's background ------------------------------------------------------------

void GtkMainWindow::setBackgroundColors(const AppearanceColors& colors) {
  background_ = colors;
  if (!backgroundStyle_) {
    backgroundStyle_ = glib::GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_),
                                              GTK_STYLE_PROVIDER(backgroundStyle_.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), kMainWindowClass);
    appearanceWatch_ = std::make_unique<AppearanceWatch>([this] { showBackground(); });
  }
  showBackground();
}

void GtkMainWindow::showBackground() {
  if (!background_) return;
  const Color& color = colorForAppearance(*background_);
  char css[160];
  std::snprintf(css, sizeof css,
                "window.%s, window.%s menubar { background-color: #%02x%02x%02x; }",
                kMainWindowClass, kMainWindowClass, color.red, color.green, color.blue);
  gtk_css_provider_load_from_data(backgroundStyle_, css, -1, nullptr);
#ifdef GDK_WINDOWING_X11
  // The X server fills a window with its background pixel the moment it maps, before GTK has
  // drawn anything; without one the screen behind shows through. Wayland has no such thing.
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) {
    gtk_widget_realize(window_);
    GdkRGBA rgba = rgbaOf(color);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window_), &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
#endif
}

// ---- the web view's background ---------------------------------------------------------------

void GtkWebViewHost::setBackgroundColors(const std::optional<AppearanceColors>& colors) {
  if (pageClosed_) return;
  backgroundAfterFirstPaint_.reset();
  background_ = colors;
  if (background_ && !appearanceWatch_) {
    appearanceWatch_ = std::make_unique<AppearanceWatch>([this] { showBackground(); });
  } else if (!background_) {
    appearanceWatch_.reset();
  }
  showBackground();
}

void GtkWebViewHost::setBackgroundColorsAfterFirstPaint(
    const std::optional<AppearanceColors>& colors) {
  backgroundAfterFirstPaint_ = colors;
}

void GtkWebViewHost::takeBackgroundForCommittedPage() {
  if (!backgroundAfterFirstPaint_) return;
  // The loading page (about:) keeps the colours waiting for the server's.
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || g_str_has_prefix(uri, "about:")) return;
  std::optional<AppearanceColors> colors = *backgroundAfterFirstPaint_;
  setBackgroundColors(colors);
}

void GtkWebViewHost::showBackground() {
  GdkRGBA rgba = background_ ? rgbaOf(colorForAppearance(*background_)) : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view_, &rgba);
}

}  // namespace qb::platform::gtk
