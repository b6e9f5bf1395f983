// The page's web process in WebKit's sandbox, seen on the real program from outside: its pid,
// network and mount namespaces are its own, and through its root the person's files, the host
// log and the Downloads folder are out of sight. Where the sandbox can't be had (WebKit's switch,
// a bubblewrap that fails) the host says why in its log, and the window works as before.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <thread>

#include "platform/gtk/sandbox_probe.h"
#include "platform/gtk/webkit_compat.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

constexpr const char* kSandboxSwitchName = platform::gtk::kSandboxSwitch;
constexpr const char* kBubblewrap = platform::gtk::kBubblewrapProgram;

// Arguments for unshare that start the program in a mount namespace of its own, where
// `replacement` is bound over the system's bubblewrap; the system's own stays untouched.
std::vector<std::string> startedWithBubblewrap(const std::string& replacement) {
  std::string start = "mount --bind '" + replacement + "' " + kBubblewrap + " && exec " + kProgram;
  return {"--mount", "--propagation", "private", "/bin/sh", "-c", start};
}

// A bubblewrap for startedWithBubblewrap: the system's own, held once it has made its namespaces
// (its first process inside waits on a pipe nobody writes), so its check never ends by itself. A
// copy in a folder of its own keeps the name "bwrap" that leftovers are found by.
std::string heldBubblewrap(const std::string& home) {
  fs::create_directories(home + "/real");
  const std::string real = home + "/real/bwrap";
  fs::copy_file(kBubblewrap, real);
  const std::string hold = home + "/hold";
  EXPECT_EQ(mkfifo(hold.c_str(), 0600), 0);
  const std::string held = home + "/held-bwrap";
  std::ofstream(held) << "#!/bin/sh\nexec 9<>'" << hold << "'\nexec '" << real
                      << "' --block-fd 9 \"$@\"\n";
  fs::permissions(held, fs::perms::owner_all);
  return held;
}

// The window program under the stand-in `host`, once both sides of its held check run:
// bubblewrap, and the first process of its new pid namespace (in `check`). 0 when not seen in time.
int heldCheckOf(int host, std::vector<int>& check) {
  int application = 0;
  if (!pumpUntil([&] { return (application = hostProcessOf(host)) > 0; }, 30)) return 0;
  if (!waitUntil([&] { return (check = processesNamed(application, "bwrap")).size() == 2; }, 30))
    return 0;
  EXPECT_NE(namespaceOf(check[0], "pid"), namespaceOf(check[1], "pid"));
  return application;
}

// Whether a file can be made at `path` from inside the mount namespace of `pid`: 1 it can, 0 it
// can't, -1 the namespace could not be entered.
int createsFileInside(int pid, const std::string& path) {
  int space = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  if (space < 0) return -1;
  const char* file = path.c_str();
  pid_t child = fork();
  if (child == 0) {
    // System calls only: the test's process has threads.
    if (setns(space, CLONE_NEWNS) != 0) _exit(2);
    _exit(open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0 ? 0 : 1);
  }
  close(space);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 0 ? 1 : WEXITSTATUS(status) == 1 ? 0 : -1;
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

TEST(DesktopSandbox, OfTheCacheHomeTheWebProcessSeesOnlyWebKitsOwnAndNeverTheFilters) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  const std::string cache = home.path() + "/.cache";
  const std::string own = cache + "/quillbay/libraries";
  const std::string filters = cache + "/quillbay/main-frame-filters";
  fs::create_directories(cache + "/otherapp");
  std::ofstream(cache + "/otherapp/secret.txt") << "secret\n";
  fs::create_directories(filters);
  std::ofstream(filters + "/planted") << "planted\n";
  Watchdog watchdog(200);

  Host host(kProgram, {}, {{"QUILLBAY_RESOURCE_DIR", std::nullopt}, {kSandboxSwitchName, {}}});
  runWindow(host, [&] {
    std::vector<int> web = processesNamed(host.pid(), "WebKitWebProces");
    ASSERT_EQ(web.size(), 1u);
    const std::string root = "/proc/" + std::to_string(web[0]) + "/root";
    // What is mounted of the home: WebKit's media keys in its data folder, and this program's
    // own cache home with WebKit's sockets in it.
    for (const std::string& line :
         gui::lines(readFile("/proc/" + std::to_string(web[0]) + "/mountinfo"))) {
      std::istringstream fields(line);
      std::string id, parent, device, source, target;
      fields >> id >> parent >> device >> source >> target;
      if (!target.starts_with(home.path() + "/")) continue;
      EXPECT_TRUE(target.starts_with(own + "/") || target == own ||
                  target.starts_with(home.path() + "/.local/share/quillbay/"))
          << line;
    }
    // Under ~/.cache only the way to it and what is in it.
    ASSERT_TRUE(fs::is_directory(root + own));
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root + cache, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::string seen = it->path().string().substr(root.size());
      EXPECT_TRUE(seen == cache + "/quillbay" || seen == own || seen.starts_with(own + "/"))
          << seen;
    }
    EXPECT_FALSE(fs::exists(root + cache + "/otherapp/secret.txt"));
    EXPECT_FALSE(fs::exists(root + filters + "/planted"));
    // From inside its mount namespace: its cache home takes a file, the filter store is out of
    // reach.
    EXPECT_EQ(createsFileInside(web[0], own + "/written-inside"), 1);
    EXPECT_TRUE(fs::exists(own + "/written-inside"));
    EXPECT_EQ(createsFileInside(web[0], filters + "/written-inside"), 0);
    EXPECT_FALSE(fs::exists(filters + "/written-inside"));
    EXPECT_EQ(readFile(filters + "/planted"), "planted\n");
    // The web process runs with this program's cache home (and, with no GPU, its choice of
    // renderer); the server with the person's environment.
    EXPECT_EQ(variableOf(web[0], "XDG_CACHE_HOME"), own);
    EXPECT_EQ(variableOf(web[0], "WEBKIT_DISABLE_DMABUF_RENDERER"),
              platform::gtk::compat::hasGpuRenderNode() ? "(not set)" : "1");
    int server = serverOf(host.pid());
    ASSERT_GT(server, 0);
    EXPECT_EQ(variableOf(server, "XDG_CACHE_HOME"), cache);
    EXPECT_EQ(variableOf(server, "WEBKIT_DISABLE_DMABUF_RENDERER"), "(not set)");
  });
  // WebKit's own cache stays where it was.
  EXPECT_TRUE(fs::is_directory(cache + "/quillbay/WebKitCache"));
}

TEST(DesktopSandbox, EndingTheProgramInItsFirstMomentsLeavesNothingOfTheCheck) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(900);
  for (int signal : {SIGKILL, SIGTERM}) {
    for (int moment = 0; moment < 10; ++moment) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(moment) +
                   " ms into the check");
      Host host(kProgram, {}, {{"QUILLBAY_RESOURCE_DIR", std::nullopt}, {kSandboxSwitchName, {}}});
      ASSERT_GT(host.pid(), 0);
      int application = 0;
      ASSERT_TRUE(pumpUntil([&] { return (application = hostProcessOf(host.pid())) > 0; }, 30));
      // The moments are taken from the check's first sight, which comes 0.1 to 0.5 s after the
      // program's start (more on a busy machine). Bubblewrap alone ends its check in about 10 ms,
      // so the moments are a millisecond apart: some fall in each of its steps.
      ASSERT_TRUE(waitUntil(
          [&] { return !processesNamed(application, "bwrap").empty() || runsNoMore(application); },
          30));
      std::this_thread::sleep_for(std::chrono::milliseconds(moment));
      kill(application, signal);
      ASSERT_TRUE(host.waitForEnd(60));
      // Orphans come to this process (a subreaper): whatever bubblewrap is left is below it.
      std::vector<int> left;
      for (int pid : descendants(getpid())) {
        if (processName(pid) == "bwrap") left.push_back(pid);
      }
      EXPECT_EQ(stillRunning(left), "");
    }
  }
}

// Which of the moments above fall while the check runs depends on the machine's speed; with a
// held bubblewrap the program surely ends while the check runs.
TEST(DesktopSandbox, EndingTheProgramWhileTheCheckIsHeldLeavesNothingOfIt) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(200);
  const std::string held = heldBubblewrap(home.path());

  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    Host host("/usr/bin/unshare", startedWithBubblewrap(held),
              {{"QUILLBAY_RESOURCE_DIR", std::nullopt}, {kSandboxSwitchName, {}}});
    ASSERT_GT(host.pid(), 0);
    std::vector<int> check;
    const int application = heldCheckOf(host.pid(), check);
    ASSERT_GT(application, 0);
    kill(application, signal);
    ASSERT_TRUE(host.waitForEnd(60));
    EXPECT_EQ(stillRunning(check), "");
    // Orphans come to this process (a subreaper): whatever bubblewrap is left is below it.
    for (int pid : descendants(getpid())) EXPECT_NE(processName(pid), "bwrap") << pid;
  }
}

TEST(DesktopSandbox, ACheckThatHangsEndsAtItsLimitWithEveryProcessItStarted) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TemporaryHome home;
  gui::installRecordingHandler(home.path());
  Watchdog watchdog(200);

  Host host("/usr/bin/unshare", startedWithBubblewrap(heldBubblewrap(home.path())),
            {{"QUILLBAY_RESOURCE_DIR", std::nullopt}, {kSandboxSwitchName, {}}});
  ASSERT_GT(host.pid(), 0);
  std::vector<int> check;
  const int application = heldCheckOf(host.pid(), check);
  ASSERT_GT(application, 0);
  runWindow(host, [&] {
    // The check is over before the page's context is made: nothing of it runs or waits, and the
    // page, without a sandbox, has no bubblewrap of its own.
    EXPECT_EQ(stillRunning(check, 0), "");
    EXPECT_TRUE(processesNamed(host.pid(), "bwrap").empty());
    for (const std::string& zombie : zombieChildren(application)) {
      EXPECT_FALSE(zombie.ends_with(" bwrap")) << zombie;
    }
  });
  std::string log = readFile(hostLogFile());
  EXPECT_EQ(countOf(log,
                    "] the page runs without a sandbox: bubblewrap did not finish its check "
                    "within 5 s\n"),
            1)
      << log;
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

  Host host("/usr/bin/unshare", startedWithBubblewrap(failing),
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
