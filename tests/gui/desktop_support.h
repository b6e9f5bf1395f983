// Every helper of the real-window tests, in one place. Two kinds of test use them:
//  - qb::test::gui: the window in the test's own process (the GTK backend, or the controller on
//    it): pumping the GLib loop with a deadline, real keys through xdotool, the page fixture
//    server, a recording handler for outside links, and a delegate that answers like the
//    controller does;
//  - qb::test::desktop: the real quillbay program as a person's desktop would run it: started as a
//    process of its own (in its own process group, so signals can be aimed at it), watched through
//    /proc, its windows found and driven with xdotool. The test process itself shows no window.
// What needs no window lives in tests/support.
#pragma once

#include <glib-unix.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "platform/glib/http.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/system.h"
#include "tests/support/fixture_server.h"
#include "tests/support/loop_wait.h"
#include "tests/support/processes.h"
#include "tests/support/recording_delegate.h"
#include "tests/support/test_home.h"
#include "tests/support/watchdog.h"
#include "window/downloads.h"

// Last: X11's headers define macros (None, Status) that clash with ordinary names.
#include <gdk/gdkx.h>
#undef None
#undef Status

namespace qb::test::gui {

namespace gtk = qb::platform::gtk;

// Iterates the default main context until `done` or the deadline; returns done().
inline bool pumpUntil(const std::function<bool()>& done, double seconds) {
  return test::iterateUntil(done, seconds);
}

// The settings of a controller that runs in the test itself: the server from `resources`, the
// build's guard, the page's developer tools when QUILLBAY_INSPECTOR=1.
inline HostSettings controllerSettings(const std::string& resources) {
  HostSettings settings;
  settings.resourceDir = resources;
  settings.version = "test";
  settings.guardProgram = kGuardProgram;
  // As the program reads it, so a test program run with the variable has the page's tools on.
  settings.developerTools = platform::environmentVariable("QUILLBAY_INSPECTOR") == "1";
  return settings;
}

// Runs `scenario` inside the loop and ends the loop after it, also when a fatal assertion left it
// early, so a failure shows at once instead of at the watchdog; expects it to have run through.
inline void playScenario(platform::Platform& platform, const std::function<void()>& scenario) {
  bool finished = false;
  whenIdle([&] {
    scenario();
    finished = !testing::Test::HasFatalFailure();
    platform.terminate();
  });
  platform.run();
  EXPECT_TRUE(finished);
}

// Only for showing that something does not happen within a time; an assertion follows it.
inline void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

// CLOCK_MONOTONIC in seconds: the clock of the host's steady time and of the fixtures' "t".
using platform::monotonicSeconds;

// Runs a program to its end while the loop keeps serving; returns its exit status (-1: failed).
inline int runTool(const std::vector<std::string>& argv, double seconds = 20) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr,
                     &pid, nullptr)) {
    return -1;
  }
  int status = -1;
  bool ended = false;
  struct Wait {
    int* status;
    bool* ended;
  } wait{&status, &ended};
  g_child_watch_add(
      pid,
      [](GPid child, gint raw, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        *w->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        *w->ended = true;
        g_spawn_close_pid(child);
      },
      &wait);
  if (!pumpUntil([&] { return ended; }, seconds)) {
    kill(pid, SIGKILL);
    pumpUntil([&] { return ended; }, 5);
  }
  return status;
}

// Appends what the non-blocking `fd` has now to `into`; false once it is closed or broken.
inline bool appendAvailable(int fd, std::string& into) {
  char buffer[4096];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<size_t>(got));
    return true;
  }
  return got < 0 && errno == EAGAIN;
}

// The standard output of a program run to its end while the loop keeps serving (so that the
// program may ask this process things, as an accessibility client does); empty when it failed or
// did not end in time (it is then killed).
inline std::string outputWhileServing(const std::vector<std::string>& argv, double seconds = 20) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  gint out = -1;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
    return {};
  }
  struct Run {
    std::string text;
    bool closed = false;
    bool ended = false;
  } run;
  g_unix_set_fd_nonblocking(out, TRUE, nullptr);
  guint reader = g_unix_fd_add(
      out, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* r = static_cast<Run*>(data);
        if (appendAvailable(fd, r->text)) return G_SOURCE_CONTINUE;
        r->closed = true;
        return G_SOURCE_REMOVE;
      },
      &run);
  g_child_watch_add(
      pid,
      [](GPid child, gint, gpointer data) {
        static_cast<Run*>(data)->ended = true;
        g_spawn_close_pid(child);
      },
      &run);
  if (!pumpUntil([&] { return run.closed && run.ended; }, seconds)) {
    kill(pid, SIGKILL);
    pumpUntil([&] { return run.ended; }, 5);
    run.text.clear();
  }
  if (!run.closed) g_source_remove(reader);
  close(out);
  return run.text;
}

// What the accessibility tree shows of the window of process `pid` (this one by default), read
// as a screen reader would while the loop keeps serving: tests/fixtures/atspi_window.py with
// `command` and its arguments. Null when it could not be read.
inline nlohmann::json accessibilityTree(const std::vector<std::string>& command,
                                        int pid = getpid()) {
  std::vector<std::string> argv = {QB_SYSTEM_PYTHON, QB_FIXTURES_DIR "/atspi_window.py",
                                   std::to_string(pid)};
  argv.insert(argv.end(), command.begin(), command.end());
  auto seen = nlohmann::json::parse(outputWhileServing(argv, 30), nullptr, false);
  return seen.is_discarded() ? nlohmann::json() : seen;
}

inline unsigned long xidOf(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  return window ? GDK_WINDOW_XID(window) : 0;
}

// Focuses the X window and types keys into it, as a person would.
inline void pressKeys(GtkWidget* target, const std::vector<std::string>& keys) {
  std::string xid = std::to_string(xidOf(target));
  ASSERT_EQ(runTool({"xdotool", "windowfocus", "--sync", xid}), 0);
  for (const auto& key : keys) {
    ASSERT_EQ(runTool({"xdotool", "key", "--clearmodifiers", key}), 0);
  }
}

inline void typeText(GtkWidget* target, const std::string& text) {
  std::string xid = std::to_string(xidOf(target));
  ASSERT_EQ(runTool({"xdotool", "windowfocus", "--sync", xid}), 0);
  ASSERT_EQ(runTool({"xdotool", "type", "--delay", "20", text}), 0);
}

// A window manager (Debian's openbox) on the test's display, for what only a window manager does:
// maximizing, full screen. Ready once it has said so on the root window; ended with the object.
class WindowManager {
 public:
  WindowManager() {
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, nullptr)) {
      pid_ = 0;
      return;
    }
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid_,
        [](GPid pid, gint, gpointer data) {
          **static_cast<std::shared_ptr<bool>*>(data) = true;
          g_spawn_close_pid(pid);
        },
        new std::shared_ptr<bool>(ended_),
        [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
  }
  ~WindowManager() {
    if (pid_ > 0 && !*ended_) {
      kill(pid_, SIGTERM);
      if (!pumpUntil([&] { return *ended_; }, 5)) kill(pid_, SIGKILL);
      pumpUntil([&] { return *ended_; }, 5);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Whether it manages the screen: the root window names its check window (EWMH).
  bool ready(double seconds = 15) {
    if (pid_ <= 0) return false;
    return pumpUntil(
        [] {
          return outputWhileServing({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                     .find("window id") != std::string::npos;
        },
        seconds);
  }

 private:
  GPid pid_ = 0;
  // Shared with the child watch, which may outlive the object.
  std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
};

// The first visible dialog window other than the main window, or null.
template <class Type = GtkDialog>
inline GtkWidget* visibleDialog() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

// Keys for it go through pressKeys, which first waits until it has the focus. Returned once the
// X server has taken every request made so far, its map among them, so that it can take the
// focus.
inline GtkWidget* waitForDialog(double seconds = 10) {
  GtkWidget* dialog = nullptr;
  pumpUntil([&] { return (dialog = visibleDialog()) != nullptr; }, seconds);
  if (dialog) gdk_display_sync(gtk_widget_get_display(dialog));
  return dialog;
}

// The confinement fixture (tests/fixtures/confinement_server.py) as the server of a controller in
// this process: its resource folder in `home` (returned), its request log and port file there,
// and its address gate, `home`/address-gate, made at once when `gateOpen` (the server says its
// address only once the gate exists).
inline std::string confinementResources(const std::string& home, bool gateOpen = true) {
  std::string resources = makeResourceFolder(home, QB_FIXTURES_DIR "/confinement_server.py");
  std::string gate = home + "/address-gate";
  if (gateOpen) std::ofstream(gate) << "go\n";
  setenv("QB_REQUEST_LOG", (home + "/requests.txt").c_str(), 1);
  setenv("QB_OUTSIDE_PORT_FILE", (home + "/outside-port").c_str(), 1);
  setenv("QB_ADDRESS_GATE", gate.c_str(), 1);
  return resources;
}

// The page fixture (tests/fixtures/pages_server.py) on a free loopback port: port() and url().
class PageServer : public test::FixtureServer {
 public:
  explicit PageServer(const std::vector<std::string>& arguments = {})
      : FixtureServer("pages_server.py", arguments) {}
};

// Makes the desktop hand http, https and mailto links, folders and text files to a script that
// appends them to a file, so no test ever starts a browser or an editor. Call after
// TemporaryHome and before anything asks GIO. With `childRecord`, the script also starts a child
// of its own and ends before it: the child appends its pid to that file half a second later,
// and ends. What it was given of the window program's
// own variables (platform::windowOnlyVariables) goes, one line an opening, to
// opened-inspection-variables.txt beside the record: "(not set)" for each that it was not.
inline std::string installRecordingHandler(const std::string& home,
                                           const std::string& childRecord = "") {
  namespace fs = std::filesystem;
  std::string record = home + "/opened-urls.txt";
  std::string apps = home + "/.local/share/applications";
  fs::create_directories(apps);
  fs::create_directories(home + "/.config");
  std::string script = home + "/record-url.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
    out << "printf '%s\\n' \"${QUILLBAY_INSPECTOR-(not set)} ${WEBKIT_INSPECTOR_SERVER-(not set)} "
           "${WEBKIT_INSPECTOR_HTTP_SERVER-(not set)}\" >> '"
        << home << "/opened-inspection-variables.txt'\n";
    if (!childRecord.empty()) {
      out << "sh -c 'sleep 0.5; echo $$ >> \"$0\"' '" << childRecord << "' &\n";
    }
  }
  fs::permissions(script, fs::perms::owner_all);
  {
    std::ofstream out(apps + "/qb-recorder.desktop");
    out << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/"
           "mailto;inode/directory;text/plain;\nNoDisplay=true\n";
  }
  std::string list =
      "[Default Applications]\nx-scheme-handler/http=qb-recorder.desktop\n"
      "x-scheme-handler/https=qb-recorder.desktop\nx-scheme-handler/mailto=qb-recorder.desktop\n"
      "inode/directory=qb-recorder.desktop\ntext/plain=qb-recorder.desktop\n";
  std::ofstream(home + "/.config/mimeapps.list") << list;
  std::ofstream(apps + "/mimeapps.list") << list;
  return record;
}

inline std::string pageTitle(gtk::GtkMainWindow* window) {
  const char* title = webkit_web_view_get_title(window->webView()->view());
  return title ? title : "";
}

inline void runScript(gtk::GtkMainWindow* window, const std::string& script) {
  webkit_web_view_evaluate_javascript(window->webView()->view(), script.c_str(), -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// `text` as a JavaScript string literal, quotes included.
inline std::string jsString(const std::string& text) {
  return nlohmann::json(text).dump();
}

// `text` percent-encoded for a URL's query.
inline std::string urlEncoded(const std::string& text) {
  char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// The non-empty lines of `text` (a fixture's record file).
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The page's answer to `script` (a string), or "<failed>".
inline std::string evaluate(gtk::GtkMainWindow* window, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text = "<failed>";
  } result;
  webkit_web_view_evaluate_javascript(
      window->webView()->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        if (JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr)) {
          char* text = jsc_value_to_string(value);
          r->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  pumpUntil([&] { return result.done; }, 10);
  return result.text;
}

// The context menu WebKit builds, read from the view's signal; the menu itself is not shown.
struct ContextMenuSeen {
  bool shown = false;
  std::vector<WebKitContextMenuAction> actions;
  std::vector<std::string> guesses;

  static gboolean record(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
    auto* self = static_cast<ContextMenuSeen*>(data);
    self->actions.clear();
    self->guesses.clear();
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
      self->actions.push_back(action);
      if (action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
        GtkAction* gtkAction = nullptr;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtkAction = webkit_context_menu_item_get_action(entry);
        if (gtkAction) self->guesses.push_back(gtk_action_get_label(gtkAction));
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
    }
    self->shown = true;
    return TRUE;
  }
  bool has(WebKitContextMenuAction action) const {
    return std::find(actions.begin(), actions.end(), action) != actions.end();
  }
};

// Clicks the middle of the page's element with `id`, with the mouse `button`, as a person would.
inline void clickElement(gtk::GtkMainWindow* window, const std::string& id, int button = 1) {
  auto rect =
      nlohmann::json::parse(evaluate(window, "JSON.stringify(document.getElementById(" +
                                                 jsString(id) + ").getBoundingClientRect())"),
                            nullptr, false);
  ASSERT_TRUE(rect.is_object()) << id;
  int x = 0, y = 0;
  GtkWidget* top = GTK_WIDGET(window->gtkWindow());
  gtk_widget_translate_coordinates(
      GTK_WIDGET(window->webView()->view()), top,
      static_cast<int>(rect["x"].get<double>() + rect["width"].get<double>() / 2),
      static_cast<int>(rect["y"].get<double>() + rect["height"].get<double>() / 2), &x, &y);
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(xidOf(top)),
                     std::to_string(x), std::to_string(y), "click", std::to_string(button)}),
            0);
}

// The context menu on screen, or null.
inline GtkMenu* shownMenu() {
  GtkMenu* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) found = GTK_MENU(child);
  }
  g_list_free(toplevels);
  return found;
}

// The menu's items by their labels, mnemonics left out.
inline std::map<std::string, GtkMenuItem*> menuItems(GtkMenu* menu) {
  std::map<std::string, GtkMenuItem*> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child; child = child->next) {
    if (!GTK_IS_MENU_ITEM(child->data) || !gtk_widget_get_visible(GTK_WIDGET(child->data)))
      continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
    std::string text = label ? label : "";
    std::erase(text, '_');
    if (!text.empty()) items[text] = GTK_MENU_ITEM(child->data);
  }
  g_list_free(children);
  return items;
}

inline std::string labels(const std::map<std::string, GtkMenuItem*>& items) {
  std::string all;
  for (const auto& [label, item] : items) all += label + "; ";
  return all;
}

// The controller in this process with the confinement fixture as its server
// (confinementResources, its gate open) on the GTK backend, with the product's settings as
// `adjust` leaves them. play() runs a scenario once the window shows the server's first page.
struct ServerPageRun {
  std::unique_ptr<platform::Platform> platform;
  std::shared_ptr<QBDelegate> controller;

  explicit ServerPageRun(const std::string& home,
                         const std::function<void(HostSettings&)>& adjust = {}) {
    HostSettings settings = controllerSettings(confinementResources(home));
    if (adjust) adjust(settings);
    platform = gtk::createGtkPlatform({"quillbay"});
    if (!platform) return;
    controller = QBDelegate::create(*platform, settings);
    platform->setDelegate(controller);
  }
  gtk::GtkMainWindow* window() const {
    return static_cast<gtk::GtkMainWindow*>(controller->window());
  }
  void play(const std::function<void()>& scenario) {
    ASSERT_TRUE(platform);
    playScenario(*platform, [&] {
      ASSERT_TRUE(pumpUntil([&] { return window() && window()->webView(); }, 30));
      ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "/tok/"; }, 60));
      scenario();
    });
  }
};

// The recording delegate with the answers that need a window, given as the controller gives them in
// a few lines: pages of the server and about:/data: load inside, anything else and every new
// window go to the desktop, a download takes the product's own name in the Downloads folder, and
// page dialogs become sheets on the window.
class WindowDelegate : public test::SheetDialogs<test::RecordingDelegate> {
 public:
  explicit WindowDelegate(platform::Platform& platform) : platform_(platform) {}

  std::string serverPrefix;  // URLs under it load inside
  std::unique_ptr<platform::Window> window;
  std::vector<std::string> destinations;

  gtk::GtkMainWindow* mainWindow() const { return static_cast<gtk::GtkMainWindow*>(window.get()); }
  platform::Window* dialogWindow() const override { return window.get(); }

  bool applicationShouldHandleReopen(bool visible) override {
    RecordingDelegate::applicationShouldHandleReopen(visible);
    return false;
  }
  void windowWillClose() override {
    RecordingDelegate::windowWillClose();
    platform_.terminate();
  }
  platform::NavigationActionPolicy decidePolicyForNavigationAction(
      const platform::NavigationAction& action) override {
    // An unknown frame goes ahead: the main frame is held below the page (confineMainFrame).
    if (action.hasTargetFrame && (!action.targetIsMainFrame || !action.targetFrameKnown))
      return platform::NavigationActionPolicy::Allow;
    std::string url = action.url.value_or("");
    if (url.rfind("about:", 0) == 0 || url.rfind("data:", 0) == 0 ||
        (!serverPrefix.empty() && url.rfind(serverPrefix, 0) == 0)) {
      return platform::NavigationActionPolicy::Allow;
    }
    platform_.openURL(url);
    return platform::NavigationActionPolicy::Cancel;
  }
  platform::NavigationResponsePolicy decidePolicyForNavigationResponse(
      const platform::NavigationResponse& response) override {
    if (isAttachment(response.contentDisposition))
      return platform::NavigationResponsePolicy::Download;
    return response.canShowMIMEType ? platform::NavigationResponsePolicy::Allow
                                    : platform::NavigationResponsePolicy::Download;
  }
  void createWebView(const platform::NavigationAction& action) override {
    RecordingDelegate::createWebView(action);
    platform_.openURL(action.url.value_or(""));
  }
  std::string decideDownloadDestination(const platform::DownloadResponse& response) override {
    RecordingDelegate::decideDownloadDestination(response);
    std::string path = downloadDestination(
        downloadsFolder(platform::homeDirectory(), platform_.desktopDownloadFolder()),
        response.suggested, pathEntryExists);
    destinations.push_back(path);
    return path;
  }

 private:
  platform::Platform& platform_;
};

// The demo server's base address as it announced it in window.log; empty before that.
inline std::string demoServerAddress(const std::string& windowLog) {
  const std::string log = readFile(windowLog);
  const std::string marker = "quillbay is ready at ";
  const auto at = log.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return log.substr(start, log.find('\n', at) - start);
}

// Makes the demo server busy with a question and a project, as its page's switch does; true once
// the server has taken it.
inline bool makeDemoServerBusy(const std::string& url, const std::string& question,
                               const std::string& project) {
  bool answered = false;
  platform::HttpRequest busy;
  busy.url = url + "busy";
  busy.headers = {{"Content-Type", "application/json"},
                  {"Origin", url.substr(0, url.find('/', 7))}};
  busy.body = nlohmann::json{{"busy", true}, {"question", question}, {"project", project}}.dump();
  platform::glib::sendHttp(busy, [&](platform::HttpResult result) {
    auto* response = std::get_if<platform::HttpResponse>(&result);
    answered = response && response->status == 200;
  });
  return pumpUntil([&] { return answered; }, 10);
}

}  // namespace qb::test::gui

namespace qb::test::desktop {

namespace fs = std::filesystem;
using gui::pumpFor;
using gui::pumpUntil;
using gui::runTool;

using test::Environment;
using test::environmentWith;

// Output of a short-lived tool, run with a time limit; empty when it failed.
inline std::string capture(const std::vector<std::string>& argv, const Environment& changes = {},
                           int* exitStatus = nullptr) {
  std::vector<std::string> limited = {"timeout", "20"};
  limited.insert(limited.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& arg : limited) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> envp = environmentWith(changes);
  std::vector<char*> env;
  for (auto& entry : envp) env.push_back(entry.data());
  env.push_back(nullptr);
  char* out = nullptr;
  char* err = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), env.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    &err, &status, nullptr)) {
    if (exitStatus) *exitStatus = -1;
    return {};
  }
  std::string text = std::string(out ? out : "") + std::string(err ? err : "");
  g_free(out);
  g_free(err);
  if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// Visible top-level windows titled "quillbay": the main window and, while it shows, the close
// question.
inline std::vector<std::string> visibleWindows() {
  std::vector<std::string> ids;
  std::istringstream lines(capture({"xdotool", "search", "--onlyvisible", "--name", "^quillbay$"}));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

inline void keys(const std::string& window, const std::vector<std::string>& pressed) {
  ASSERT_EQ(runTool({"xdotool", "windowfocus", "--sync", window}), 0);
  for (const auto& key : pressed) ASSERT_EQ(runTool({"xdotool", "key", key}), 0);
}

// The window's close button, as a window manager presses it: WM_DELETE_WINDOW sent to the window
// (the screen has no window manager to draw one). A program using it links X11.
inline void pressCloseButton(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const ::Window id = std::stoul(window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, id, False, NoEventMask, &event);
  XCloseDisplay(display);
}

// The other visible quillbay window than `main` (a dialog on it), once there is one. Keys for it
// go through `keys`, which first waits until it has the focus.
inline std::string waitForSecondWindow(const std::string& main, double seconds = 15) {
  std::string other;
  pumpUntil(
      [&] {
        for (const auto& id : visibleWindows()) {
          if (id != main) other = id;
        }
        return !other.empty();
      },
      seconds);
  return other;
}

// A window's place and size on the screen, as xdotool tells them.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

inline Geometry geometryOf(const std::string& id) {
  Geometry g;
  std::string text = capture({"xdotool", "getwindowgeometry", id});
  auto position = text.find("Position: ");
  auto size = text.find("Geometry: ");
  if (position != std::string::npos)
    std::sscanf(text.c_str() + position, "Position: %d,%d", &g.x, &g.y);
  if (size != std::string::npos)
    std::sscanf(text.c_str() + size, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

// The colour of one screen pixel as "#RRGGBB".
inline std::string pixel(int x, int y) {
  std::string text =
      capture({"import", "-window", "root", "-crop",
               "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"});
  auto hash = text.find('#', text.find('\n'));
  return hash == std::string::npos ? std::string() : text.substr(hash, 7);
}

// A picture of the screen as QB_GUI_SHOT_DIR/`name`.png, when that folder is given.
inline void shoot(const std::string& name) {
  if (const char* dir = std::getenv("QB_GUI_SHOT_DIR")) {
    runTool({"import", "-window", "root", std::string(dir) + "/" + name + ".png"});
  }
}

// The namespace of `kind` ("pid", "net", "mnt") a process is in; empty once it is gone.
inline std::string namespaceOf(int pid, const std::string& kind) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

// A variable of a running process's environment, or "(not set)".
inline std::string variableOf(int pid, const std::string& name) {
  std::string text = readFile("/proc/" + std::to_string(pid) + "/environ");
  std::replace(text.begin(), text.end(), '\0', '\n');
  for (const std::string& entry : gui::lines(text)) {
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return "(not set)";
}

// The live processes below `root` with this `comm` name ("WebKitWebProces", "bwrap"...).
inline std::vector<int> processesNamed(int root, const std::string& name) {
  std::vector<int> found;
  for (int pid : descendants(root)) {
    if (processName(pid) == name) found.push_back(pid);
  }
  return found;
}

// Waits until every one of `pids` runs no more; lists those still running, empty when none is.
inline std::string stillRunning(const std::vector<int>& pids, double seconds = 15) {
  pumpUntil(
      [&] {
        for (int pid : pids) {
          if (!runsNoMore(pid)) return false;
        }
        return true;
      },
      seconds);
  std::string left;
  for (int pid : pids) {
    if (runsNoMore(pid)) continue;
    left += std::to_string(pid) + " " + commandLine(pid) + "\n" + processStatus(pid);
  }
  return left;
}

// The window's program (quillbay-host) under quillbay, its stand-in: quillbay's only child.
inline int hostProcessOf(int host) {
  for (int pid : descendants(host)) {
    auto info = processInfo(pid);
    if (info && info->parent == host) return pid;
  }
  return 0;
}

// The server: the process running boot.py under the window's program's guard.
inline int serverOf(int host) {
  int application = hostProcessOf(host);
  for (int pid : descendants(host)) {
    auto info = processInfo(pid);
    if (!info || commandLine(pid).find("boot.py") == std::string::npos) continue;
    auto guard = processInfo(info->parent);
    if (guard && guard->parent == application &&
        commandLine(info->parent).find("quillbay-guard") != std::string::npos)
      return pid;
  }
  return 0;
}

// Waits (bounded) until the X server answers. Without a display the program runs its window
// headless, which no test here would see.
inline bool displayAnswers(double seconds = 10) {
  return pumpUntil(
      [] {
        int status = -1;
        capture({"xdotool", "getdisplaygeometry"}, {}, &status);
        return status == 0;
      },
      seconds);
}

// The quillbay program as a process of its own, in a process group of its own, ended with the
// test at the latest. In a terminal, it runs as a shell's foreground job would: the session leader
// of a new pseudo-terminal whose foreground group is the program's; what it prints there is read
// and kept.
class Host {
 public:
  enum class Start { Alone, InTerminal };

  Host(const std::string& program, const std::vector<std::string>& arguments,
       const Environment& changes = {}, Start how = Start::Alone) {
    if (std::getenv("DISPLAY")) {
      EXPECT_TRUE(displayAnswers()) << "the X server does not answer";
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> envp = environmentWith(changes);
    std::vector<char*> env;
    for (auto& entry : envp) env.push_back(entry.data());
    env.push_back(nullptr);
    if (how == Start::InTerminal) {
      pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
      if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execve(args[0], args.data(), env.data());
        _exit(127);
      }
      if (pid_ < 0) {
        pid_ = 0;
        return;
      }
      // Read all the while, so the program never waits on a full terminal.
      g_unix_set_fd_nonblocking(terminal_, TRUE, nullptr);
      terminalWatch_ = g_unix_fd_add(
          terminal_, G_IO_IN,
          [](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<Host*>(data);
            if (gui::appendAvailable(fd, self->printed_)) return G_SOURCE_CONTINUE;
            self->terminalWatch_ = 0;
            return G_SOURCE_REMOVE;
          },
          this);
    } else {
      auto setup = [](gpointer) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
      };
      if (!g_spawn_async(nullptr, args.data(), env.data(), G_SPAWN_DO_NOT_REAP_CHILD, setup,
                         nullptr, &pid_, nullptr)) {
        pid_ = 0;
        return;
      }
    }
    g_child_watch_add(
        pid_,
        [](GPid pid, gint status, gpointer data) {
          auto* self = static_cast<Host*>(data);
          self->status_ = status;
          self->ended_ = true;
          g_spawn_close_pid(pid);
        },
        this);
  }
  ~Host() {
    if (pid_ > 0) {
      std::vector<int> left = ended_ ? std::vector<int>{} : descendants(pid_);
      if (!ended_) {
        kill(-pid_, SIGKILL);
        pumpUntil([&] { return ended_; }, 5);
      }
      for (int pid : left) kill(pid, SIGKILL);
    }
    if (terminalWatch_) g_source_remove(terminalWatch_);
    if (terminal_ >= 0) close(terminal_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int pid() const { return pid_; }
  bool ended() const { return ended_; }
  int status() const { return status_; }
  // Keys typed at the terminal (Start::InTerminal), and what the program printed there so far.
  void type(const std::string& keys) {
    EXPECT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  const std::string& printed() const { return printed_; }
  bool waitForEnd(double seconds) {
    return pumpUntil([&] { return ended_; }, seconds);
  }

 private:
  GPid pid_ = 0;
  bool ended_ = false;
  int status_ = -1;
  int terminal_ = -1;
  guint terminalWatch_ = 0;
  std::string printed_;
};

// A resource folder whose boot.py is the recording control fixture; its mode and record file
// come from QB_CONTROL_MODE and QB_CONTROL_RECORD.
inline std::string recordingResources(const std::string& home) {
  return makeResourceFolder(home, QB_FIXTURES_DIR "/control_server.py");
}

// A resource folder whose server never says its address, so the loading page stays.
inline std::string stalledResources(const std::string& home) {
  std::string resources = makeResourceFolder(home);
  std::ofstream(resources + "/boot.py") << "import time\ntime.sleep(600)\n";
  return resources;
}

// The control requests and the SIGINT among the recorded entries, in order: "ask", "save",
// "invite <code>", "sigint", or the target of another POST. The page's own loads are left out.
inline std::vector<std::string> requestKinds(const std::string& path) {
  std::vector<std::string> kinds;
  for (const auto& entry : recordOf(path)) {
    if (entry.value("event", "") == "sigint") {
      kinds.push_back("sigint");
      continue;
    }
    if (entry.value("method", "") != "POST") continue;
    std::string target = entry.value("target", "");
    auto body = nlohmann::json::parse(entry.value("body", ""), nullptr, false);
    if (target.ends_with("/closing")) {
      kinds.push_back(body.is_object() && body.contains("ask") ? "ask" : "save");
    } else if (target.ends_with("/invite") && body.is_object() && body.contains("code")) {
      kinds.push_back("invite " + body["code"].get<std::string>());
    } else {
      kinds.push_back(target);
    }
  }
  return kinds;
}

// The addresses the fixture's page reported as its own ("here?ADDRESS"), in order, with the
// record's time of each.
inline std::vector<std::pair<double, std::string>> pageAddresses(const std::string& path) {
  std::vector<std::pair<double, std::string>> addresses;
  for (const auto& entry : recordOf(path)) {
    const std::string target = entry.value("target", "");
    const auto at = target.find("/here?");
    if (entry.value("method", "") != "GET" || at == std::string::npos) continue;
    char* address = g_uri_unescape_string(target.c_str() + at + 6, nullptr);
    addresses.emplace_back(entry.value("t", 0.0), address ? address : "");
    g_free(address);
  }
  return addresses;
}

// The quillbay program with the recording fixture as its server in `mode`, showing the fixture's
// page with `features` (QB_CONTROL_PAGE), in the current temporary home.
struct PageProgram {
  std::string record;  // the fixture's record file
  std::unique_ptr<Host> host;
  std::string window;           // the main window's id
  std::string page;             // the address the page first reported as its own
  std::vector<int> everything;  // the program's processes at the start, the program among them

  // Starts it and waits until the page reports its address. `more` adds to the fixture's
  // environment (QB_CONTROL_PAGES: pages of the test's own, which must report their address).
  void start(const std::string& home, const std::string& mode, const std::string& features,
             const Environment& more = {}) {
    record = home + "/record.jsonl";
    Environment environment{{"QUILLBAY_RESOURCE_DIR", recordingResources(home)},
                            {"QB_CONTROL_MODE", mode},
                            {"QB_CONTROL_RECORD", record},
                            {"QB_CONTROL_PAGE", features}};
    environment.insert(environment.end(), more.begin(), more.end());
    host = std::make_unique<Host>(kProgram, std::vector<std::string>{}, environment);
    ASSERT_GT(host->pid(), 0);
    std::vector<std::string> windows;
    ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 30))
        << readFile(hostLogFile());
    window = windows[0];
    ASSERT_TRUE(pumpUntil([&] { return !pageAddresses(record).empty(); }, 30))
        << readFile(hostLogFile());
    page = pageAddresses(record).front().second;
    everything = descendants(host->pid());
    everything.push_back(host->pid());
  }

  // The page is still the server's: it goes on reporting its own address.
  void expectThePageStayed() {
    const size_t seen = pageAddresses(record).size();
    ASSERT_TRUE(pumpUntil([&] { return pageAddresses(record).size() > seen + 1; }, 10))
        << "the page stopped reporting its address";
    EXPECT_EQ(pageAddresses(record).back().second, page);
  }
};

// The window controls of process `pid` as a screen reader finds them (atspi_controls.py): a
// list of {"role", "name", "focused", "value" for progress bars}, after pressing the push
// button `press`.
inline nlohmann::json windowControls(int pid, const std::string& press = {}) {
  std::vector<std::string> argv = {QB_SYSTEM_PYTHON, QB_FIXTURES_DIR "/atspi_controls.py",
                                   std::to_string(pid)};
  if (!press.empty()) {
    argv.push_back("press");
    argv.push_back(press);
  }
  auto seen = nlohmann::json::parse(gui::outputWhileServing(argv, 30), nullptr, false);
  return seen.is_array() ? seen : nlohmann::json::array();
}

// The first control of that role whose name begins with `name`, or null.
inline nlohmann::json findControl(const nlohmann::json& controls, const std::string& role,
                                  const std::string& name) {
  for (const auto& control : controls) {
    if (control.value("role", "") == role && control.value("name", "").rfind(name, 0) == 0)
      return control;
  }
  return nullptr;
}

// Whether this is the sanitizer build: a real-window case runs there only where the sanitizers
// can find something the other build can't (the host's own code on a path no headless test takes).
inline constexpr bool kSanitizedBuild =
#ifdef QB_SANITIZED
    true;
#else
    false;
#endif

inline int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A drag of the drag source (tests/fixtures/drag_source.py, started with the URIs it offers):
// presses the first button on its label and, once its drag has begun, moves the pointer in steps
// to the screen point `via` (or straight to `to`); once the page says it saw the drag enter
// (`entered`), on to `to`, until the page says the element there got its dragenter
// (`enteredElement`) and then a dragover (`overElement`). The button is still down.
struct ScreenPoint {
  int x = 0, y = 0;
};
inline void dragFromSource(test::FixtureServer& source, ScreenPoint to,
                           std::optional<ScreenPoint> via, const std::function<bool()>& entered,
                           const std::function<bool()>& enteredElement,
                           const std::function<bool()>& overElement) {
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(source.firstLine().c_str(), "ready %d %d", &x, &y), 2)
      << source.firstLine();
  const int begun = countOf(source.output(), "begin");
  ASSERT_EQ(runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1",
                     "mousemove", std::to_string(x + 20), std::to_string(y + 20)}),
            0);
  ASSERT_TRUE(pumpUntil([&] { return countOf(source.output(), "begin") > begun; }, 10))
      << source.output();
  auto moveInSteps = [&](ScreenPoint point) {
    for (int step = 1; step <= 4; ++step) {
      ASSERT_EQ(runTool({"xdotool", "mousemove", std::to_string(x + (point.x - x) * step / 4),
                         std::to_string(y + (point.y - y) * step / 4)}),
                0);
    }
    x = point.x;
    y = point.y;
  };
  x += 20;
  y += 20;
  moveInSteps(via.value_or(to));
  // The engine passes a motion on only once it has the drag's data: the moves until then may
  // be all it saw.
  ASSERT_TRUE(pumpUntil(entered, 15)) << "the page saw no dragenter";
  ASSERT_EQ(runTool({"xdotool", "mousemove", std::to_string(x + 3), std::to_string(y + 3)}), 0);
  moveInSteps(to);
  // The engine sends an element its dragenter alone, and its first dragover at the next motion.
  ASSERT_TRUE(pumpUntil(enteredElement, 15)) << "the element saw no dragenter";
  ASSERT_EQ(runTool({"xdotool", "mousemove", std::to_string(x + 2), std::to_string(y + 2),
                     "mousemove", std::to_string(x), std::to_string(y)}),
            0);
  ASSERT_TRUE(pumpUntil(overElement, 15)) << "the element saw no dragover";
}

// Lets the drag of dragFromSource go, once the source says it ended.
inline void releaseDrag(test::FixtureServer& source) {
  const int ended = countOf(source.output(), "end");
  ASSERT_EQ(runTool({"xdotool", "mouseup", "1"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return countOf(source.output(), "end") > ended; }, 10));
}

}  // namespace qb::test::desktop
