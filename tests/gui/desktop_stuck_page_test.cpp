// A stuck page and the program's end, on the real program with its page's sandbox: however the
// program ends while its page loops for ever (Ctrl+Q, SIGTERM, SIGKILL of the window's program),
// nothing of it runs afterwards, the web engine's helpers included (the web process in its own
// pid namespace, its bubblewrap processes, the network process, the bus proxy), found by their
// parent chain; a quit still runs the close handshake with the server.
#include <algorithm>

#include "platform/gtk/sandbox_probe.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

constexpr const char* kStuckPage =
    "<!doctype html><title>stuck</title><script>addEventListener('load', () => "
    "setTimeout(() => { while (true) {} }, 100));</script>";

enum class End { Quit, Terminate, KillWindow };

void runToTheEnd(End end, const char* name) {
  SCOPED_TRACE(name);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  std::string record = home.path() + "/record.jsonl";
  Host host(kProgram, {},
            {{"QUILLBAY_RESOURCE_DIR", recordingResources(home.path())},
             {"QB_CONTROL_MODE", "idle"},
             {"QB_CONTROL_RECORD", record},
             {"QB_CONTROL_PAGES", nlohmann::json::array({kStuckPage}).dump()},
             {platform::gtk::kSandboxSwitch, std::nullopt}});
  ASSERT_GT(host.pid(), 0);
  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 60));
  ASSERT_TRUE(pumpUntil(
      [&] {
        return readFile(hostLogFile()).find("] the page stopped responding\n") != std::string::npos;
      },
      60))
      << readFile(hostLogFile());

  std::vector<int> everything = descendants(host.pid());
  everything.push_back(host.pid());
  const int window = hostProcessOf(host.pid());
  int web = 0;
  for (int pid : everything) {
    if (processName(pid) == "WebKitWebProces") web = pid;
  }
  ASSERT_GT(web, 0);
  // The stuck page's process is in a pid namespace of its own, yet found by its parent chain.
  EXPECT_NE(namespaceOf(web, "pid"), namespaceOf(window, "pid"));
  for (const char* helper : {"WebKitNetworkPr", "bwrap", "xdg-dbus-proxy"}) {
    EXPECT_TRUE(std::any_of(everything.begin(), everything.end(), [&](int pid) {
      return processName(pid) == helper;
    })) << helper;
  }

  const double endedAt = gui::monotonicSeconds();
  switch (end) {
    case End::Quit:
      keys(windows[0], {"ctrl+q"});
      break;
    case End::Terminate:
      kill(host.pid(), SIGTERM);
      break;
    case End::KillWindow:
      kill(window, SIGKILL);
      break;
  }
  ASSERT_TRUE(host.waitForEnd(30));
  EXPECT_EQ(stillRunning(everything, 5), "");
  std::printf("[ measured ] %s: from the end asked to the last process gone: %.2f s\n", name,
              gui::monotonicSeconds() - endedAt);
  if (end != End::KillWindow) {
    EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
    // The close handshake ran as with any page.
    EXPECT_EQ(requestKinds(record), (std::vector<std::string>{"ask", "save", "sigint"}));
  }
}

TEST(DesktopStuckPage, NothingOfTheProgramOutlivesItHoweverItEnds) {
  // Orphans come to this process, so whatever outlives the program is seen here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Watchdog watchdog(280);
  runToTheEnd(End::Quit, "Ctrl+Q");
  runToTheEnd(End::Terminate, "SIGTERM");
  runToTheEnd(End::KillWindow, "SIGKILL of the window's program");
}

}  // namespace
}  // namespace qb::test::desktop
