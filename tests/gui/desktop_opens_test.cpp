// What the window hands to the desktop, on the real program: ten outside links reach the default
// program (a recording one that starts a child of its own and ends before it), and nothing of
// them is left a zombie under the window's program or its stand-in, while the child GLib waits
// for itself, the server's guard, still reports its true end.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

TEST(DesktopOpens, TenOutsideLinksLeaveNoZombieAndTheGuardsEndStaysTrue) {
  TemporaryHome home;
  const std::string children = home.path() + "/children.txt";
  const std::string record = gui::installRecordingHandler(home.path(), children);
  Watchdog watchdog(150);
  PageProgram run;
  run.start(home.path(), "idle", "opens");
  if (HasFatalFailure()) return;
  const int standIn = run.host->pid();
  const int application = hostProcessOf(standIn);
  ASSERT_GT(application, 0);

  // Each link reached the default program, and each program's child has written its pid.
  std::vector<int> childPids;
  ASSERT_TRUE(pumpUntil(
      [&] {
        childPids.clear();
        std::istringstream lines(readFile(children));
        for (int pid; lines >> pid;) childPids.push_back(pid);
        return childPids.size() == 10;
      },
      30))
      << readFile(record) << readFile(hostLogFile());
  std::string expected;
  for (int i = 1; i <= 10; ++i) expected += "https://example.com/open/" + std::to_string(i) + "\n";
  EXPECT_EQ(readFile(record), expected);
  // Each child ends after its program did; once all have ended, none is left a zombie here.
  EXPECT_EQ(stillRunning(childPids), "");
  for (int pid : {application, standIn}) {
    SCOPED_TRACE(pid);
    std::vector<std::string> zombies;
    EXPECT_TRUE(pumpUntil([&] { return (zombies = zombieChildren(pid)).empty(); }, 10))
        << testing::PrintToString(zombies);
  }
  // They were never this program's to reap (who does is the system's matter).
  for (int pid : childPids) {
    auto info = processInfo(pid);
    EXPECT_TRUE(!info || (info->parent != application && info->parent != standIn)) << pid;
  }

  // The guard's end as GLib's own watch read it: no one else took its status.
  int guard = 0;
  for (int pid : descendants(standIn)) {
    auto info = processInfo(pid);
    if (info && info->parent == application &&
        commandLine(pid).find("quillbay-guard") != std::string::npos) {
      guard = pid;
    }
  }
  ASSERT_GT(guard, 0);
  ASSERT_EQ(kill(guard, SIGKILL), 0);
  EXPECT_TRUE(pumpUntil(
      [&] {
        return readFile(hostLogFile()).find("quillbay's guard ended: signal 9") !=
               std::string::npos;
      },
      15))
      << readFile(hostLogFile());
  // The person is told; the answer ends the run, as after any failure.
  const std::string alert = waitForSecondWindow(run.window);
  ASSERT_FALSE(alert.empty());
  keys(alert, {"Return"});
  ASSERT_TRUE(run.host->waitForEnd(30)) << readFile(hostLogFile());
  EXPECT_TRUE(WIFEXITED(run.host->status()) && WEXITSTATUS(run.host->status()) == 1)
      << run.host->status();
}

}  // namespace
}  // namespace qb::test::desktop
