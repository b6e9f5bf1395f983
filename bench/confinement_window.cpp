// What holding the main frame to the server costs the GTK web view, side by side:
//  - unconfined: the server's page loaded with no rules (no filter at all);
//  - confined, load at once: the host's way: the server's rules are set and the page is loaded in
//    the same breath, its first response held until the compiled filter is in place;
//  - confined, rules first: the page is loaded only once the filter is in place.
// For each: from "address known" to the load being requested, to the page's commit (its first
// response let through, the point from which it can paint), and to the end of its load. Also the
// time the filter takes to be compiled and put in place.
//
// Run by hand under a display: scripts/headless-display.sh build/bench/confinement_window [runs]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gtk/gtk_internal.h"
#include "tests/support/recording_delegate.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace gtk = qb::platform::gtk;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

bool pumpUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

struct PageServer {
  GPid pid = 0;
  int port = 0;
  PageServer() {
    char* argv[] = {const_cast<char*>(QB_SYSTEM_PYTHON),
                    const_cast<char*>(QB_SOURCE_DIR "/tests/fixtures/pages_server.py"), nullptr};
    gint out = -1;
    auto dieWithParent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); };
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, dieWithParent,
                                  nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
      return;
    }
    FILE* stream = fdopen(out, "r");
    char line[64] = {};
    if (stream && std::fgets(line, sizeof line, stream)) std::sscanf(line, "port %d", &port);
    if (stream) std::fclose(stream);
  }
  ~PageServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

enum class Mode { Unconfined, LoadAtOnce, RulesFirst };

struct Sample {
  double requested = 0, committed = 0, finished = 0, filter = 0;
};

struct Loads {
  Clock::time_point committed{}, finished{};
};

bool runOnce(gtk::GtkPlatform& platform, Mode mode, int port, Sample& sample) {
  gtk::GtkWebViewHost host(platform, qb::platform::WebViewConfiguration{false, true, false});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view()));
  gtk_widget_show_all(window);
  Loads loads;
  g_signal_connect(host.view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* l = static_cast<Loads*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) l->committed = Clock::now();
                     if (event == WEBKIT_LOAD_FINISHED) l->finished = Clock::now();
                   }),
                   &loads);
  if (mode != Mode::Unconfined) host.confineMainFrame({});
  host.loadHTMLString("<!doctype html><title>loading</title>");
  bool ok = pumpUntil(
      [&] {
        return loads.finished != Clock::time_point{} &&
               (mode == Mode::Unconfined || host.mainFrameFilterInPlace());
      },
      20);
  loads = {};
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  qb::platform::MainFrameRules rules{
      qb::platform::MainFrameRules::Origin{"http", "127.0.0.1", static_cast<std::uint16_t>(port)}};

  Clock::time_point known = Clock::now();
  if (mode != Mode::Unconfined) host.confineMainFrame(rules);
  if (mode == Mode::RulesFirst)
    ok = ok && pumpUntil([&] { return host.mainFrameFilterInPlace(); }, 20);
  host.loadURL(url);
  Clock::time_point requested = Clock::now();
  Clock::time_point inPlace{};
  ok = ok && pumpUntil(
                 [&] {
                   if (inPlace == Clock::time_point{} && host.mainFrameFilterInPlace()) {
                     inPlace = Clock::now();
                   }
                   return loads.finished != Clock::time_point{} &&
                          (mode == Mode::Unconfined || inPlace != Clock::time_point{});
                 },
                 20);
  sample.requested = ms(requested - known);
  sample.committed = ms(loads.committed - known);
  sample.finished = ms(loads.finished - known);
  sample.filter = mode == Mode::Unconfined ? 0 : ms(inPlace - known);
  gtk_widget_destroy(window);
  return ok && loads.committed != Clock::time_point{};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  // The compiled filters go to a throw-away cache folder.
  std::string cache = std::filesystem::temp_directory_path() / "qb-confinement-bench-XXXXXX";
  if (!mkdtemp(cache.data())) return 1;
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  gtk_init(&argc, &argv);
  auto platform = gtk::createGtkPlatform({"quillbay"});
  auto delegate = std::make_shared<qb::test::RecordingDelegate>();
  platform->setDelegate(delegate);
  PageServer server;
  if (server.port <= 0) return 1;

  const char* names[] = {"unconfined", "confined, load at once", "confined, rules first"};
  std::vector<Sample> samples[3];
  for (int run = 0; run < runs + 1; ++run) {
    for (int m = 0; m < 3; ++m) {
      Sample sample;
      if (!runOnce(static_cast<gtk::GtkPlatform&>(*platform), static_cast<Mode>(m), server.port,
                   sample)) {
        std::fprintf(stderr, "run %d (%s) failed\n", run, names[m]);
        return 1;
      }
      if (run > 0) samples[m].push_back(sample);  // the first round warms the engine up
    }
  }
  std::printf("medians of %d runs, ms after \"address known\"\n", runs);
  std::printf("%-24s %10s %10s %10s %14s\n", "", "requested", "committed", "finished",
              "filter ready");
  for (int m = 0; m < 3; ++m) {
    auto pick = [&](double Sample::*field) {
      std::vector<double> values;
      for (const auto& s : samples[m]) values.push_back(s.*field);
      return median(values);
    };
    std::printf("%-24s %10.2f %10.2f %10.2f %14.2f\n", names[m], pick(&Sample::requested),
                pick(&Sample::committed), pick(&Sample::finished), pick(&Sample::filter));
  }
  std::filesystem::remove_all(cache);
  return 0;
}
