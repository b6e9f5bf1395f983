// Helpers for the real-window tests: pumping the GLib loop with a deadline, real keys through
// xdotool, the page fixture server, a recording handler for outside links, and a small delegate
// that answers like the controller does.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/glib/http.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/system.h"
#include "tests/support/test_home.h"

// Last: X11's headers define macros (None, Status) that clash with ordinary names.
#include <gdk/gdkx.h>
#undef None
#undef Status

// Under -DQB_SANITIZE=ON: the desktop libraries' own leftovers at exit are not this program's
// leaks. The sanitizers test preset hands the same list to the programs these tests start
// (LSAN_OPTIONS); this default covers a test program run on its own.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" QB_SOURCE_DIR "/tests/gui/lsan-system-libraries.supp";
}

namespace qb::test::gui {

namespace gtk = qb::platform::gtk;

// Iterates the default main context until `done` or the deadline; returns done().
inline bool pumpUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    // Wakes the blocking iteration at least every 20 ms.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (GSource* left = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(left);
  }
  return true;
}

inline void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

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

// The first visible dialog window other than the main window, or null.
template <class Type = GtkDialog>
GtkWidget* visibleDialog() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

inline GtkWidget* waitForDialog(double seconds = 10) {
  GtkWidget* dialog = nullptr;
  pumpUntil([&] { return (dialog = visibleDialog()) != nullptr; }, seconds);
  if (dialog) pumpFor(0.2);  // let it take its size and focus
  return dialog;
}

// The page fixture (tests/gui/pages_server.py) on a free loopback port.
class PageServer {
 public:
  explicit PageServer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {QB_SYSTEM_PYTHON, QB_SOURCE_DIR "/tests/gui/pages_server.py"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    gint out = -1;
    GError* error = nullptr;
    // The server ends with the test, also when the test dies.
    auto dieWithParent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); };
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                  dieWithParent, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      g_clear_error(&error);
      return;
    }
    FILE* stream = fdopen(out, "r");
    char line[64] = {};
    if (stream && std::fgets(line, sizeof line, stream)) std::sscanf(line, "port %d", &port_);
    if (stream) std::fclose(stream);
  }
  ~PageServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  GPid pid_ = 0;
  int port_ = 0;
};

// Makes the desktop hand http, https and mailto links to a script that appends them to a file,
// so no test ever starts a browser. Call after TemporaryHome and before anything asks GIO.
inline std::string installRecordingHandler(const std::string& home) {
  namespace fs = std::filesystem;
  std::string record = home + "/opened-urls.txt";
  std::string apps = home + "/.local/share/applications";
  fs::create_directories(apps);
  fs::create_directories(home + "/.config");
  std::string script = home + "/record-url.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  {
    std::ofstream out(apps + "/qb-recorder.desktop");
    out << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/"
           "mailto;inode/directory;\nNoDisplay=true\n";
  }
  std::string list =
      "[Default Applications]\nx-scheme-handler/http=qb-recorder.desktop\n"
      "x-scheme-handler/https=qb-recorder.desktop\nx-scheme-handler/mailto=qb-recorder.desktop\n"
      "inode/directory=qb-recorder.desktop\n";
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

// Answers platform events the way the controller does, in a few lines, and records them.
class RecordingDelegate : public platform::Delegate {
 public:
  explicit RecordingDelegate(platform::Platform& platform) : platform_(platform) {}

  std::function<void()> onLaunch;
  std::string serverPrefix;  // URLs under it load inside
  bool allowClose = true;
  platform::TerminateReply terminateReply = platform::TerminateReply::Now;
  std::unique_ptr<platform::Window> window;

  int launches = 0;
  int reopens = 0;
  int shouldCloseAsked = 0;
  int willClose = 0;
  int willTerminate = 0;
  int downloadsFinished = 0;
  int processTerminated = 0;
  std::vector<std::vector<std::string>> openedLists;
  std::vector<std::string> newWindowRequests;
  std::vector<platform::NavigationError> failures;
  std::vector<std::string> destinations;
  std::optional<bool> lastConfirm;
  std::optional<std::optional<std::string>> lastPrompt;
  int alertsAcknowledged = 0;

  gtk::GtkMainWindow* mainWindow() const { return static_cast<gtk::GtkMainWindow*>(window.get()); }

  void applicationDidFinishLaunching() override {
    ++launches;
    if (onLaunch) onLaunch();
  }
  void applicationOpenURLs(const std::vector<std::string>& urls) override {
    openedLists.push_back(urls);
  }
  bool applicationShouldHandleReopen(bool) override {
    ++reopens;
    return false;
  }
  platform::TerminateReply applicationShouldTerminate() override { return terminateReply; }
  void applicationWillTerminate() override { ++willTerminate; }
  bool windowShouldClose() override {
    ++shouldCloseAsked;
    return allowClose;
  }
  void windowWillClose() override {
    ++willClose;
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
    return response.canShowMIMEType ? platform::NavigationResponsePolicy::Allow
                                    : platform::NavigationResponsePolicy::Download;
  }
  void webViewWebContentProcessDidTerminate() override { ++processTerminated; }
  void didFailNavigation(const platform::NavigationError& error) override {
    failures.push_back(error);
  }
  void didFailProvisionalNavigation(const platform::NavigationError& error) override {
    failures.push_back(error);
  }
  void createWebView(const platform::NavigationAction& action) override {
    newWindowRequests.push_back(action.url.value_or(""));
    platform_.openURL(action.url.value_or(""));
  }
  std::string decideDownloadDestination(const std::optional<std::string>& suggested) override {
    std::string folder = platform::homeDirectory() + "/Downloads";
    std::filesystem::path name = suggested.value_or("download");
    std::string path = folder + "/" + name.string();
    for (int n = 2; std::filesystem::exists(path); ++n) {
      path =
          folder + "/" + name.stem().string() + " " + std::to_string(n) + name.extension().string();
    }
    destinations.push_back(path);
    return path;
  }
  void downloadDidFinish() override { ++downloadsFinished; }
  void runJavaScriptAlertPanel(const std::string& message, std::function<void()> done) override {
    window->beginSheet({message, "", {{"OK", ""}}, std::nullopt},
                       [this, done](platform::AlertResult) {
                         ++alertsAcknowledged;
                         done();
                       });
  }
  void runJavaScriptConfirmPanel(const std::string& message,
                                 std::function<void(bool)> done) override {
    window->beginSheet({message, "", {{"OK", ""}, {"Cancel", ""}}, std::nullopt},
                       [this, done](platform::AlertResult result) {
                         lastConfirm = result.response == platform::kAlertFirstButtonReturn;
                         done(*lastConfirm);
                       });
  }
  void runJavaScriptTextInputPanel(const std::string& prompt,
                                   const std::optional<std::string>& defaultText,
                                   std::function<void(std::optional<std::string>)> done) override {
    window->beginSheet({prompt, "", {{"OK", ""}, {"Cancel", ""}}, defaultText.value_or("")},
                       [this, done](platform::AlertResult result) {
                         std::optional<std::string> text;
                         if (result.response == platform::kAlertFirstButtonReturn) {
                           text = result.accessoryText;
                         }
                         lastPrompt = text;
                         done(text);
                       });
  }
  void runOpenPanel(const platform::OpenPanelOptions& options,
                    std::function<void(platform::OpenPanelResult)> done) override {
    window->beginOpenPanelSheet(options, std::move(done));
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
  platform::glib::sendHttp(busy, [&](std::optional<platform::HttpResponse> response) {
    answered = response && response->status == 200;
  });
  return pumpUntil([&] { return answered; }, 10);
}

}  // namespace qb::test::gui
