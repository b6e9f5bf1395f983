// The page's web process in WebKit's sandbox, seen on the real program from outside: its pid,
// network and mount namespaces are its own, and through its root the person's files, the host
// log and the Downloads folder are out of sight. Where the sandbox can't be had (WebKit's switch,
// a bubblewrap that fails) the host says why in its log, and the window works as before.
#include "platform/gtk/sandbox_probe.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

constexpr const char* kSandboxSwitchName = platform::gtk::kSandboxSwitch;

std::string namespaceOf(int pid, const std::string& kind) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

// The processes below the program with this `comm` name.
std::vector<int> processesNamed(int host, const std::string& name) {
  std::vector<int> found;
  for (int pid : descendants(host)) {
    if (processName(pid) == name) found.push_back(pid);
  }
  return found;
}

// One run of the program with the demo server: waits until the page is asked for, lets `check`
// look at the running tree, then closes the window and expects a clean end with nothing left.
void runWindow(Host& host, const std::function<void()>& check) {
  ASSERT_GT(host.pid(), 0);
  std::string windowLog = windowLogFile();
  std::vector<std::string> windows;
  ASSERT_TRUE(pumpUntil([&] { return (windows = visibleWindows()).size() == 1; }, 30))
      << "ended " << host.ended() << " " << host.status() << "\n"
      << readFile(hostLogFile()) << readFile(windowLog);
  ASSERT_TRUE(pumpUntil(
      [&] { return readFile(windowLog).find("\"GET /TOKEN/ HTTP") != std::string::npos; }, 30))
      << readFile(windowLog);
  // The page is shown by a web process, which exists once the page has been asked for.
  ASSERT_TRUE(
      pumpUntil([&] { return !processesNamed(host.pid(), "WebKitWebProces").empty(); }, 15));
  std::vector<int> everything = descendants(host.pid());
  everything.push_back(host.pid());
  check();
  keys(windows[0], {"ctrl+w"});
  ASSERT_TRUE(host.waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0) << host.status();
  EXPECT_EQ(stillRunning(everything), "");
}

TEST(DesktopSandbox, TheWebProcessHasItsOwnNamespacesAndSeesNoneOfThePersonsFiles) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  fs::create_directories(home.path() + "/Documents");
  fs::create_directories(home.path() + "/Downloads");
  std::ofstream(home.path() + "/Documents/private.txt") << "private\n";
  std::ofstream(home.path() + "/Downloads/earlier.txt") << "earlier\n";
  Watchdog watchdog(200);

  Host host(kProgram, {}, {{"QUILLBAY_RESOURCE_DIR", std::nullopt}, {kSandboxSwitchName, {}}});
  runWindow(host, [&] {
    int application = hostProcessOf(host.pid());
    std::vector<int> web = processesNamed(host.pid(), "WebKitWebProces");
    ASSERT_EQ(web.size(), 1u);
    for (const char* kind : {"pid", "net", "mnt"}) {
      EXPECT_NE(namespaceOf(web[0], kind), "") << kind;
      EXPECT_NE(namespaceOf(web[0], kind), namespaceOf(application, kind)) << kind;
    }
    std::string root = "/proc/" + std::to_string(web[0]) + "/root";
    // What WebKit binds in for the page: its own data folder is there, so the root is read.
    EXPECT_TRUE(fs::is_directory(root + home.path() + "/.local/share/quillbay"))
        << capture({"ls", "-la", root + home.path()});
    for (const char* hidden : {"/Documents/private.txt", "/.hearthnest/logs/host.log",
                               "/Downloads/earlier.txt", "/Downloads"}) {
      EXPECT_FALSE(fs::exists(root + home.path() + hidden)) << hidden;
    }
    // The sandbox's own processes are part of the tree, so the check for leftovers covers them.
    EXPECT_FALSE(processesNamed(host.pid(), "bwrap").empty());
    EXPECT_FALSE(processesNamed(host.pid(), "xdg-dbus-proxy").empty());
  });
  EXPECT_EQ(readFile(hostLogFile()).find("without a sandbox"), std::string::npos);
}

// The window's program is a child subreaper: the sandbox's inner processes come to it when their
// parent ends (the sandbox check's at the start, two each time a web process ends). It reaps them,
// so no zombie child stays, also after the web process was killed twice and the page came back.
TEST(DesktopSandbox, NoZombieChildStaysAlsoAfterTheWebProcessWasKilledTwice) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(250);

  Host host(kProgram, {}, {{"QUILLBAY_RESOURCE_DIR", std::nullopt}, {kSandboxSwitchName, {}}});
  runWindow(host, [&] {
    const int application = hostProcessOf(host.pid());
    const std::string windowLog = windowLogFile();
    std::vector<std::string> zombies;
    auto noZombie = [&] {
      return pumpUntil([&] { return (zombies = zombieChildren(application)).empty(); }, 10);
    };
    EXPECT_TRUE(noZombie()) << testing::PrintToString(zombies);
    for (int round = 1; round <= 2; ++round) {
      std::vector<int> web = processesNamed(host.pid(), "WebKitWebProces");
      ASSERT_EQ(web.size(), 1u) << "round " << round;
      const int asked = countOf(readFile(windowLog), "\"GET /TOKEN/ HTTP");
      ASSERT_EQ(kill(web[0], SIGKILL), 0);
      // The page comes back: asked for again, and shown by a new web process.
      ASSERT_TRUE(
          pumpUntil([&] { return countOf(readFile(windowLog), "\"GET /TOKEN/ HTTP") > asked; }, 30))
          << "round " << round << "\n"
          << readFile(hostLogFile());
      ASSERT_TRUE(pumpUntil(
          [&] {
            std::vector<int> now = processesNamed(host.pid(), "WebKitWebProces");
            return now.size() == 1 && now[0] != web[0];
          },
          15))
          << "round " << round;
      EXPECT_TRUE(noZombie()) << "round " << round << ": " << testing::PrintToString(zombies);
    }
  });
}

TEST(DesktopSandbox, WebKitsSwitchKeepsItOffAndTheHostLogSaysSo) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(200);

  Host host(kProgram, {},
            {{"QUILLBAY_RESOURCE_DIR", std::nullopt}, {kSandboxSwitchName, std::string("1")}});
  runWindow(host, [&] {
    int application = hostProcessOf(host.pid());
    std::vector<int> web = processesNamed(host.pid(), "WebKitWebProces");
    ASSERT_EQ(web.size(), 1u);
    EXPECT_EQ(namespaceOf(web[0], "net"), namespaceOf(application, "net"));
    EXPECT_TRUE(processesNamed(host.pid(), "bwrap").empty());
  });
  std::string log = readFile(hostLogFile());
  EXPECT_EQ(countOf(log,
                    "] the page runs without a sandbox: "
                    "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set\n"),
            1)
      << log;
}

TEST(DesktopSandbox, ABubblewrapThatFailsLeavesItOffWithItsMessageAndNoAbort) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(200);
  // Bound over bubblewrap in a mount namespace of the program's own: what bubblewrap does where
  // the system refuses it user namespaces.
  std::string failing = home.path() + "/failing-bwrap";
  std::ofstream(failing) << "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\n"
                            "exit 1\n";
  fs::permissions(failing, fs::perms::owner_all);
  std::string start = "mount --bind '" + failing + "' /usr/bin/bwrap && exec " + kProgram;

  Host host("/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", start},
            {{"QUILLBAY_RESOURCE_DIR", std::nullopt}, {kSandboxSwitchName, {}}});
  runWindow(host, [&] { EXPECT_TRUE(processesNamed(host.pid(), "bwrap").empty()); });
  std::string log = readFile(hostLogFile());
  EXPECT_EQ(countOf(log,
                    "] the page runs without a sandbox: bubblewrap can't make its "
                    "namespaces: bwrap: setting up uid map: Permission denied\n"),
            1)
      << log;
  // The system's bubblewrap was never touched.
  int status = -1;
  capture({"/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-all", "true"}, {}, &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace qb::test::desktop
