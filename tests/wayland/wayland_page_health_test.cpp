// A stuck page and a page whose web process ends at every load, on the real program in a Wayland
// session with no keys to type: the stuck page is told within seconds with nobody touching
// anything, the third end within a minute is not loaded again, and after either, SIGTERM leaves
// nothing of the program running.
#include <algorithm>
#include <set>

#include "platform/gtk/sandbox_probe.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

constexpr const char* kStuckPage =
    "<!doctype html><title>stuck</title><script>addEventListener('load', () => { "
    "fetch('loaded'); setTimeout(() => { while (true) {} }, 300); });</script>";
constexpr const char* kGoodPage = "<!doctype html><title>ok</title><p>Here.</p>";

// The GETs of `path` under the server's base address, as the fixture recorded them (their "t").
std::vector<double> gets(const std::string& record, const std::string& path = "") {
  std::vector<double> at;
  for (const auto& entry : recordOf(record)) {
    std::string target = entry.value("target", "");
    if (entry.value("method", "") == "GET" && target.ends_with("/" + path) &&
        std::count(target.begin(), target.end(), '/') == 2)
      at.push_back(entry.value("t", 0.0));
  }
  return at;
}

struct ProgramRun {
  TemporaryHome home;
  std::string record = home.path() + "/record.jsonl";
  std::unique_ptr<Host> host;
  std::vector<int> everything;

  explicit ProgramRun(const char* page) {
    gui::installRecordingHandler(home.path());
    host = std::make_unique<Host>(
        kProgram, std::vector<std::string>{},
        Environment{{"QUILLBAY_RESOURCE_DIR", recordingResources(home.path())},
                    {"QB_CONTROL_MODE", "idle"},
                    {"QB_CONTROL_RECORD", record},
                    {"QB_CONTROL_PAGES", nlohmann::json::array({page}).dump()},
                    {platform::gtk::kSandboxSwitch, std::nullopt}});
  }
  bool logged(const std::string& message) const {
    return readFile(hostLogFile()).find("] " + message + "\n") != std::string::npos;
  }
  // SIGTERM; then nothing of the program may run.
  void endAndCheck() {
    everything = descendants(host->pid());
    everything.push_back(host->pid());
    kill(host->pid(), SIGTERM);
    ASSERT_TRUE(host->waitForEnd(30));
    EXPECT_EQ(stillRunning(everything, 5), "");
  }
};

TEST(WaylandPageHealth, AStuckPageIsToldWithNobodyTouchingIt) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/headless-wayland.sh";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Watchdog watchdog(200);
  ProgramRun run(kStuckPage);
  ASSERT_TRUE(pumpUntil([&] { return gets(run.record, "loaded").size() == 1; }, 60))
      << readFile(hostLogFile());
  const double hangAt = gets(run.record, "loaded")[0] + 0.3;
  ASSERT_TRUE(pumpUntil([&] { return run.logged("the page stopped responding"); }, 15));
  std::printf("[ measured ] Wayland: from the hang to the bar: %.2f s\n",
              gui::monotonicSeconds() - hangAt);
  run.endAndCheck();
}

TEST(WaylandPageHealth, AWebProcessKilledAtEveryLoadStopsAtTheThirdEnd) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/headless-wayland.sh";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Watchdog watchdog(200);
  ProgramRun run(kGoodPage);
  // Each web process is killed once it has asked for the page: one killed while WebKit still
  // starts it makes WebKit abort the whole program.
  std::set<int> killed;
  for (size_t load = 1; load <= 3; ++load) {
    int next = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
          for (int pid : processesNamed(run.host->pid(), "WebKitWebProces")) {
            if (!killed.count(pid)) next = pid;
          }
          return next != 0 && gets(run.record).size() >= load;
        },
        60))
        << load << "\n"
        << readFile(hostLogFile());
    killed.insert(next);
    kill(next, SIGKILL);
  }
  ASSERT_TRUE(pumpUntil(
      [&] {
        return run.logged(
            "the page stopped working 3 times in a minute; not loaded again until asked");
      },
      20))
      << readFile(hostLogFile());
  // Shows that no further load comes.
  pumpFor(2);
  EXPECT_EQ(gets(run.record).size(), 3u);
  run.endAndCheck();
}

}  // namespace
}  // namespace qb::test::desktop
