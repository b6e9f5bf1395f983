// The floor for the window benchmarks: a bare WebKitGTK 4.1 window with nothing of the host's
// own. It shows the same loading page at the same size, starts the same demo server the same
// way, loads its address when the server prints it, and quits on SIGTERM or SIGINT.
//
// With --no-view it is a bare GTK window of the same size, with no web view and no server, linked
// like quillbay-host (the same libraries load).
//
// With --url=URL it shows that page at once (a server already running), no loading page first.
// With --sandbox its web process runs in WebKit's sandbox, as the host's does (off by default in
// WebKitGTK 4.1). With --host-renderer WebKit's renderer is chosen as the host chooses it (on a
// machine without a GPU, not WebKit's default).
//
//   bare_window [--no-server] [--no-view] [--url=URL] [--sandbox] [--host-renderer]
//               [--accel=default|never|ondemand|always]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "platform/gtk/webkit_compat.h"
#include "window/main_window.h"

namespace {

WebKitWebView* view = nullptr;
std::string pending;
bool loaded = false;

gboolean onOutput(GIOChannel* channel, GIOCondition, gpointer) {
  char buffer[4096];
  gsize got = 0;
  GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr);
  if (got > 0 && !loaded) {
    pending.append(buffer, got);
    auto at = pending.find("http://127.0.0.1:");
    auto end = at == std::string::npos ? at : pending.find_first_of(" \r\n", at);
    if (end != std::string::npos) {
      loaded = true;
      webkit_web_view_load_uri(view, pending.substr(at, end - at).c_str());
    }
  }
  return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN;
}

GPid startServer() {
  std::string boot = std::string(QB_APP_ROOT) + "/share/quillbay/boot.py";
  if (const char* dir = g_getenv("QUILLBAY_RESOURCE_DIR")) boot = std::string(dir) + "/boot.py";
  const char* argv[] = {QB_SYSTEM_PYTHON, "-B", "-s", boot.c_str(), "--window", nullptr};
  GPid pid = 0;
  gint out = -1;
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<char**>(argv), nullptr,
          GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr, nullptr,
          &pid, nullptr, &out, nullptr, nullptr)) {
    return 0;
  }
  GIOChannel* channel = g_io_channel_unix_new(out);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP), onOutput, nullptr);
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  bool server = true;
  bool withView = true;
  std::string accel = "default";
  std::string url;
  bool sandbox = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sandbox") == 0) sandbox = true;
    if (std::strcmp(argv[i], "--host-renderer") == 0) {
      qb::platform::gtk::compat::chooseRendererBeforeWebKitStarts();
    }
    if (std::strcmp(argv[i], "--no-server") == 0) server = false;
    if (std::strcmp(argv[i], "--no-view") == 0) withView = false;
    if (std::strncmp(argv[i], "--accel=", 8) == 0) accel = argv[i] + 8;
    if (std::strncmp(argv[i], "--url=", 6) == 0) url = argv[i] + 6;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  // The host's window on this screen: the loading page's floor size plus a menu bar's height.
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 785);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (!withView) {
    gtk_widget_show_all(window);
    auto quit = [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    gtk_main();
    return 0;
  }

  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  WebKitSettings* settings = webkit_settings_new();
  if (accel == "never") {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (accel == "ondemand") {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  } else if (accel == "always") {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (url.empty()) {
    webkit_web_view_load_html(view, qb::kLoadingPageHTML, nullptr);
  } else {
    webkit_web_view_load_uri(view, url.c_str());
  }
  gtk_widget_show_all(window);

  GPid serverPid = server && url.empty() ? startServer() : 0;
  auto quit = [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  if (serverPid > 0) kill(serverPid, SIGINT);
  return 0;
}
