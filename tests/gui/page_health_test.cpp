// A page that hangs or keeps crashing, in a real window under Xvfb with the controller deciding
// and the sandbox on: a page stuck in a loop with nobody typing gets the bar, found through the
// window's own accessibility tree (never the page's: a question into a stuck page stalls), and
// reached with F6 and keys; "Reload Page" gives a new web process and the page again. A web
// process killed at every load is reloaded twice; the third end gives the stopped bar and no
// further load until "Reload Page".
#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/menu_bar.h"
#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"
#include "window/page_health.h"

namespace qb::test::gui {
namespace {

namespace fs = std::filesystem;

// The page says "loaded" to the server and then, `hangAfterMs` later, loops for `hangMs` (for
// ever when negative).
std::string pageThatHangs(int hangAfterMs, int hangMs) {
  std::string loop = hangMs < 0 ? "while (true) {}"
                                : "const end = Date.now() + " + std::to_string(hangMs) +
                                      "; while (Date.now() < end) {}";
  return "<!doctype html><title>stuck</title><body><button>Work</button><script>"
         "addEventListener('load', () => { fetch('loaded'); setTimeout(() => { " +
         loop + " }, " + std::to_string(hangAfterMs) + "); });</script>";
}

constexpr const char* kGoodPage = "<!doctype html><title>ok</title><body><p>Back.</p>";

// Accessible objects below `object` (itself included) with this role, depth first.
void collect(AtkObject* object, AtkRole role, std::vector<AtkObject*>& found) {
  if (atk_object_get_role(object) == role) found.push_back(object);
  int children = atk_object_get_n_accessible_children(object);
  for (int i = 0; i < children; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    if (!child) continue;
    collect(child, role, found);
    g_object_unref(child);  // the widget keeps its own accessible alive
  }
}

// The names of the bar's visible buttons (its close button is hidden), in alphabetical order.
std::vector<std::string> buttonNames(GtkWidget* bar) {
  std::vector<AtkObject*> buttons;
  collect(gtk_widget_get_accessible(bar), ATK_ROLE_PUSH_BUTTON, buttons);
  std::vector<std::string> names;
  for (AtkObject* button : buttons) {
    AtkStateSet* states = atk_object_ref_state_set(button);
    bool visible = atk_state_set_contains_state(states, ATK_STATE_VISIBLE);
    g_object_unref(states);
    const char* name = atk_object_get_name(button);
    if (visible) names.emplace_back(name ? name : "");
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool focusInside(GtkWidget* window, GtkWidget* bar) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  return focus && bar && (focus == bar || gtk_widget_is_ancestor(focus, bar));
}

// The page's web processes: below this program (the window's process), by their name.
std::vector<int> webProcesses() {
  return desktop::processesNamed(getpid(), "WebKitWebProces");
}

struct WindowRun {
  TemporaryHome home;
  std::string record;
  std::unique_ptr<platform::Platform> platform;
  std::shared_ptr<QBDelegate> controller;

  explicit WindowRun(const std::vector<std::string>& pages) {
    installRecordingHandler(home.path());
    record = home.path() + "/record.jsonl";
    setenv("QB_CONTROL_RECORD", record.c_str(), 1);
    setenv("QB_CONTROL_PAGES", nlohmann::json(pages).dump().c_str(), 1);
    unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    platform = gtk::createGtkPlatform({"quillbay"});
    // The host's keys (F6, Escape on the bar) come with the menu bar, as in the program.
    platform->setMainMenu(app::makeMenuBar());
    HostSettings settings = controllerSettings(desktop::recordingResources(home.path()));
    // "Wait" lasts 2 s here, not 10.
    settings.pageWaitAgain = 2;
    controller = QBDelegate::create(*platform, settings);
    platform->setDelegate(controller);
  }
  gtk::GtkMainWindow* window() const {
    return static_cast<gtk::GtkMainWindow*>(controller->window());
  }
  GtkWidget* top() const { return GTK_WIDGET(window()->gtkWindow()); }
  // The page's GETs of the base address, and of what it fetched, as the server recorded them.
  std::vector<double> gets(const std::string& path = "") const {
    std::vector<double> at;
    for (const auto& entry : recordOf(record)) {
      std::string target = entry.value("target", "");
      if (entry.value("method", "") == "GET" && target.size() > path.size() &&
          target.ends_with("/" + path) && std::count(target.begin(), target.end(), '/') == 2)
        at.push_back(entry.value("t", 0.0));
    }
    return at;
  }
  bool titled(const std::string& title) const {
    return window() && window()->webView() && pageTitle(window()) == title &&
           !webkit_web_view_is_loading(window()->webView()->view());
  }
  // Runs `scenario` inside the loop, then quits.
  void play(const std::function<void()>& scenario) { playScenario(*platform, scenario); }
};

long logged(const std::string& message) {
  auto messages = hostLogMessages();
  return std::count(messages.begin(), messages.end(), message);
}

TEST(PageHealthWindow, AStuckPageGetsTheBarWhichTheKeyboardReachesAndReloadPageBringsItBack) {
  WindowRun run({pageThatHangs(300, -1), kGoodPage});
  Watchdog watchdog(200);
  run.play([&] {
    ASSERT_TRUE(pumpUntil([&] { return run.gets("loaded").size() == 1; }, 60))
        << readFile(hostLogFile());
    const double hangAt = run.gets("loaded")[0] + 0.3;
    const std::vector<int> before = webProcesses();
    ASSERT_EQ(before.size(), 1u);

    // Nobody types or clicks: the bar comes by itself.
    ASSERT_TRUE(pumpUntil([&] { return run.window()->pageBar() != nullptr; }, 15));
    const double barAt = monotonicSeconds();
    std::printf("[ measured ] from the hang to the bar: %.2f s\n", barAt - hangAt);
    EXPECT_LT(barAt - hangAt, 6.5);
    EXPECT_EQ(logged("the page stopped responding"), 1);
    GtkWidget* bar = run.window()->pageBar();
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(bar)),
                 "quillbay's page isn't responding.");
    EXPECT_EQ(buttonNames(bar), (std::vector<std::string>{"Reload Page", "Wait"}));
    desktop::shoot("page-not-responding");

    // F6 goes to the bar, Escape there is "Wait": the bar goes and comes back 2 s later.
    pressKeys(run.top(), {"F6"});
    ASSERT_TRUE(pumpUntil([&] { return focusInside(run.top(), run.window()->pageBar()); }, 5));
    pressKeys(run.top(), {"Escape"});
    ASSERT_TRUE(pumpUntil([&] { return run.window()->pageBar() == nullptr; }, 5));
    ASSERT_TRUE(pumpUntil([&] { return run.window()->pageBar() != nullptr; }, 10));
    EXPECT_EQ(logged("the page stopped responding"), 1);

    // F6 again, the second button, Return: "Reload Page".
    pressKeys(run.top(), {"F6"});
    ASSERT_TRUE(pumpUntil([&] { return focusInside(run.top(), run.window()->pageBar()); }, 5));
    pressKeys(run.top(), {"Tab"});
    const double pressedAt = monotonicSeconds();
    pressKeys(run.top(), {"Return"});
    ASSERT_TRUE(pumpUntil([&] { return run.titled("ok"); }, 30)) << pageTitle(run.window());
    std::printf("[ measured ] from the press to the page back: %.2f s\n",
                monotonicSeconds() - pressedAt);
    EXPECT_EQ(run.window()->pageBar(), nullptr);
    EXPECT_EQ(run.gets().size(), 2u);
    EXPECT_EQ(logged("the page was reloaded: it did not respond"), 1);
    EXPECT_EQ(logged("the page responds again"), 0);
    const std::vector<int> after = webProcesses();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
    EXPECT_TRUE(runsNoMore(before[0], 5));
  });
}

TEST(PageHealthWindow, APageStuckForTwoSecondsGetsNoBarOrOneThatGoesByItself) {
  WindowRun run({pageThatHangs(300, 2000)});
  Watchdog watchdog(200);
  run.play([&] {
    ASSERT_TRUE(pumpUntil([&] { return run.gets("loaded").size() == 1; }, 60));
    // Long past the hang and the limit: shows how it went.
    pumpFor(6);
    EXPECT_EQ(run.window()->pageBar(), nullptr);
    EXPECT_EQ(logged("the page stopped responding"), logged("the page responds again"));
    EXPECT_EQ(run.gets().size(), 1u);
  });
}

TEST(PageHealthWindow, AWebProcessKilledAtEveryLoadIsReloadedTwiceThenTheBarStopsIt) {
  WindowRun run({kGoodPage});
  Watchdog watchdog(200);
  run.play([&] {
    ASSERT_TRUE(pumpUntil([&] { return run.titled("ok"); }, 60));
    // Each web process is killed once it has loaded the page (asked the server for it): a
    // process killed while WebKit still starts it makes WebKit abort the whole program.
    std::set<int> killed;
    auto killAtLoad = [&](size_t load) {
      int next = 0;
      pumpUntil(
          [&] {
            for (int pid : webProcesses()) {
              if (!killed.count(pid)) next = pid;
            }
            return next != 0 && run.gets().size() >= load;
          },
          20);
      if (next == 0 || run.gets().size() < load) return false;
      killed.insert(next);
      kill(next, SIGKILL);
      return true;
    };
    // A killed web process is reloaded at once: a new one asks for the server's page again.
    ASSERT_TRUE(killAtLoad(1));
    ASSERT_TRUE(killAtLoad(2));
    ASSERT_TRUE(killAtLoad(3));
    ASSERT_TRUE(pumpUntil([&] { return run.window()->pageBar() != nullptr; }, 20));
    GtkWidget* bar = run.window()->pageBar();
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(bar)),
                 "quillbay's page stopped working.");
    EXPECT_EQ(buttonNames(bar), (std::vector<std::string>{"Reload Page"}));
    EXPECT_EQ(logged("the page stopped working 3 times in a minute; not loaded again until asked"),
              1);
    EXPECT_EQ(logged("the page's web process stopped; loading the page again"), 3);
    desktop::shoot("page-stopped-working");
    // Shows that no further load comes: no web process starts and the server is not asked.
    const size_t gets = run.gets().size();
    pumpFor(2);
    EXPECT_EQ(run.gets().size(), gets);
    for (int pid : webProcesses()) EXPECT_TRUE(killed.count(pid)) << pid;

    // The killing has stopped: "Reload Page" (F6, Return) loads the page.
    pressKeys(run.top(), {"F6"});
    ASSERT_TRUE(pumpUntil([&] { return focusInside(run.top(), run.window()->pageBar()); }, 5));
    pressKeys(run.top(), {"Return"});
    ASSERT_TRUE(pumpUntil([&] { return run.titled("ok"); }, 30));
    EXPECT_EQ(run.window()->pageBar(), nullptr);
    EXPECT_EQ(run.gets().size(), gets + 1);
  });
}

}  // namespace
}  // namespace qb::test::gui
