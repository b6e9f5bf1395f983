// The guard's own death and the reports it may cause: the host finishes the server's stop road,
// says what ended (the guard, not Python), and reports each failure once, also while its alert
// runs a nested loop. tests/fixtures/fake_server.py is the server, on the headless platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/logs.h"
#include "host/problem_reports.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"
#include "platform/server_guard.h"
#include "tests/support/processes.h"
#include "tests/support/test_home.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using platform::headless::HeadlessPlatform;

constexpr double kWait = 10.0;
constexpr double kStopWait = 1.0;
// The host's road: SIGTERM one wait after the guard's end, SIGKILL one wait later, then the
// group is gone; the rest is slack for a loaded machine (more under the sanitizers).
#if defined(__SANITIZE_ADDRESS__)
constexpr double kRoadLimit = 2 * kStopWait + 5;
#else
constexpr double kRoadLimit = 2 * kStopWait + 1;
#endif

// The guard of a server: the server's parent while the guard lives.
int parentOf(int pid) {
  const auto info = test::processInfo(pid);
  return info ? info->parent : 0;
}

class GuardDeath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server and its orphans come to this process once the guard is gone, as to the host.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    resources_ = test::makeResourceFolder(home_.path(), QB_FIXTURES_DIR "/fake_server.py");
    settings_.resourceDir = resources_;
    settings_.version = "1.2.3";
    settings_.startWaitInterval = 0.02;
    settings_.readyTimeLimit = kWait;
    settings_.stopWait = kStopWait;
    settings_.guardProgram = test::kGuardProgram;
    platform_.setWatchdog(60);
  }

  QBDelegate& launch(const std::map<std::string, std::string>& fakeServer) {
    for (const auto& [name, value] : fakeServer)
      setenv(("FAKE_SERVER_" + name).c_str(), value.c_str(), 1);
    controller_ = QBDelegate::create(platform_, settings_);
    platform_.setDelegate(controller_);
    controller_->applicationDidFinishLaunching();
    return *controller_;
  }

  // A file the fixture writes whole (by rename).
  bool waitForFile(const std::string& path) {
    return platform_.runUntil([&] { return fs::exists(path); }, kWait);
  }

  int hostLinesStartingWith(const std::string& prefix) const {
    int count = 0;
    for (const auto& line : test::hostLogMessages()) count += line.starts_with(prefix) ? 1 : 0;
    return count;
  }

  std::string marker() const { return test::readFile(logsDir() + "/crashed"); }

  test::TemporaryHome home_;
  std::string resources_;
  HostSettings settings_;
  HeadlessPlatform platform_;
  std::shared_ptr<QBDelegate> controller_;
};

// ---- the guard killed: before readiness, after it, during the stop wait ----------------------

enum class Moment { BeforeReady, AfterReady, DuringStopWait };
enum class Server { ExitsOnSigint, IgnoresSigint, IgnoresBoth };

struct Row {
  Moment moment;
  Server server;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  const char* moments[] = {"BeforeReady", "AfterReady", "DuringStopWait"};
  const char* servers[] = {"ExitsOnSigint", "IgnoresSigint", "IgnoresBoth"};
  return std::string(moments[static_cast<int>(info.param.moment)]) +
         servers[static_cast<int>(info.param.server)];
}

class GuardKilled : public GuardDeath, public ::testing::WithParamInterface<Row> {};

// The main thread's current system call is a wait (poll or ppoll), as in stopServer's wait.
bool mainThreadWaits(pid_t mainThread) {
  std::ifstream in("/proc/self/task/" + std::to_string(mainThread) + "/syscall");
  long number = -1;
  in >> number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

TEST_P(GuardKilled, TheHostFinishesTheRoadAndReportsTheGuardNotPython) {
  const Row row = GetParam();
  const std::string signals = home_.path() + "/signals";
  const std::string worker = home_.path() + "/worker";
  std::map<std::string, std::string> mode = {
      {"MODE", row.moment == Moment::BeforeReady ? "never" : "file"},
      {"SIGNALS", signals},
      {"WORKER", worker},
      {"GRANDCHILD", "1"},
      {"SIGINT", row.server == Server::ExitsOnSigint ? "exit" : "ignore"},
      {"SIGINT_CODE", "7"},
      {"SIGTERM", row.server == Server::IgnoresBoth ? "ignore" : "default"}};
  QBDelegate& d = launch(mode);
  ASSERT_NE(d.task(), nullptr);
  const int server = d.task()->processIdentifier();
  const std::string grandchild = worker + ".grandchild";
  ASSERT_TRUE(waitForFile(worker));
  ASSERT_TRUE(waitForFile(grandchild));
  const int workerPid = std::stoi(test::readFile(worker));
  const int grandchildPid = std::stoi(test::readFile(grandchild));
  const int guard = parentOf(server);
  ASSERT_GT(guard, 1);
  if (row.moment != Moment::BeforeReady) {
    ASSERT_TRUE(platform_.runUntil([&] { return d.url().has_value(); }, kWait));
    ASSERT_TRUE(fs::exists(d.urlFile()));
  }

  if (row.moment == Moment::DuringStopWait) {
    // Stopped first, so the guard never passes the host's SIGINT on: the server's one SIGINT
    // is the one its guard's death gives it. Killed while the host waits in stopServer.
    ASSERT_EQ(kill(guard, SIGSTOP), 0);
    const pid_t mainThread = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread killer([&] {
      while (!mainThreadWaits(mainThread)) std::this_thread::yield();
      kill(guard, SIGABRT);
      kill(guard, SIGCONT);
    });
    d.stopServer();
    killer.join();
  } else {
    ASSERT_EQ(kill(guard, SIGABRT), 0);
  }

  const auto groupGone = [&] {
    return test::reaped(server) && test::reaped(workerPid) && test::reaped(grandchildPid);
  };
  EXPECT_TRUE(platform_.runUntil(groupGone, kRoadLimit));
  // The report (if any) is answered at once by the headless platform; then the host quits.
  if (row.moment != Moment::DuringStopWait) {
    EXPECT_TRUE(platform_.runUntil([&] { return platform_.terminated(); }, kWait));
  }

  const std::string serverSignals = row.server == Server::ExitsOnSigint ? "INT\n" : "INT\nTERM\n";
  EXPECT_EQ(test::readFile(signals), serverSignals);
  EXPECT_EQ(test::readFile(worker + ".signals"), "TERM\n");
  EXPECT_EQ(test::readFile(grandchild + ".signals"), "TERM\n");

  EXPECT_EQ(hostLinesStartingWith("quillbay's guard ended: signal 6"), 1);
  EXPECT_EQ(hostLinesStartingWith("quillbay's Python stopped by itself"), 0);
  EXPECT_FALSE(fs::exists(d.urlFile()));
  switch (row.moment) {
    case Moment::BeforeReady:
      EXPECT_EQ(marker(), "host: guard ended, code 6\n");
      ASSERT_EQ(platform_.modalAlerts().size(), 1u);
      EXPECT_EQ(platform_.modalAlerts()[0].messageText, kFailDefaultTitle);
      break;
    case Moment::AfterReady:
      EXPECT_EQ(marker(), "host: guard ended, code 6\n");
      ASSERT_EQ(platform_.modalAlerts().size(), 1u);
      EXPECT_EQ(platform_.modalAlerts()[0].messageText, "quillbay stopped unexpectedly");
      break;
    case Moment::DuringStopWait:
      EXPECT_EQ(marker(), "");
      EXPECT_TRUE(platform_.modalAlerts().empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GuardKilled,
                         ::testing::Values(Row{Moment::BeforeReady, Server::ExitsOnSigint},
                                           Row{Moment::BeforeReady, Server::IgnoresSigint},
                                           Row{Moment::BeforeReady, Server::IgnoresBoth},
                                           Row{Moment::AfterReady, Server::ExitsOnSigint},
                                           Row{Moment::AfterReady, Server::IgnoresSigint},
                                           Row{Moment::AfterReady, Server::IgnoresBoth},
                                           Row{Moment::DuringStopWait, Server::ExitsOnSigint},
                                           Row{Moment::DuringStopWait, Server::IgnoresSigint},
                                           Row{Moment::DuringStopWait, Server::IgnoresBoth}),
                         rowName);

// ---- a missing or broken guard ---------------------------------------------------------------

TEST_F(GuardDeath, AMissingOrSilentGuardIsReportedAsTheGuardsFailure) {
  // A guard program that starts but never says a word stands in for a broken one.
  const std::string silent = home_.path() + "/silent-guard";
  std::ofstream(silent) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(silent, fs::perms::owner_all);
  const struct {
    std::string program;
    std::string reason;
    std::string logged;  // the host log writes the home folder as "~"
  } cases[] = {{home_.path() + "/no-such-guard", "No such file or directory", "~/no-such-guard"},
               {silent, "it said nothing within 10 s", "~/silent-guard"}};
  for (const auto& guardCase : cases) {
    SCOPED_TRACE(guardCase.program);
    fs::remove(logsDir() + "/host.log");
    settings_.guardProgram = guardCase.program;
    HeadlessPlatform platform;
    auto controller = QBDelegate::create(platform, settings_);
    platform.setDelegate(controller);
    controller->applicationDidFinishLaunching();
    EXPECT_EQ(controller->task(), nullptr);
    EXPECT_EQ(hostLinesStartingWith("couldn't start quillbay's guard: " + guardCase.logged + ": " +
                                    guardCase.reason),
              1);
    EXPECT_EQ(hostLinesStartingWith("couldn't start Python"), 0);
    EXPECT_EQ(marker(), "host: guard did not start\n");
    ASSERT_EQ(platform.modalAlerts().size(), 1u);
    EXPECT_TRUE(platform.modalAlerts()[0].informativeText.starts_with(
        "Its files may be damaged: download quillbay again"));
    EXPECT_EQ(controller->exitStatus(), 1);
  }
}

// ---- one report per failure, while the alert's nested loop runs ------------------------------

TEST_F(GuardDeath, AServerThatEndsOnStartIsReportedOnceWhileItsAlertIsUp) {
  // Long enough for Python to start and end on a loaded machine, so the server's end is what
  // comes first; short enough that the alert below outlasts it.
  settings_.readyTimeLimit = 1.5;
  // The alert stays up past the start limit, with the loop running under it as GTK's does: the
  // fixed time shows that no time-limit report comes while the first alert is up.
  platform_.setModalAlertResponder([&](const platform::AlertSpec&) {
    platform_.runFor(3 * settings_.readyTimeLimit);
    return platform::kAlertFirstButtonReturn;
  });
  launch({{"MODE", "never"}, {"THEN", "exit"}, {"CODE", "3"}, {"THEN_DELAY", "0"}});
  ASSERT_TRUE(platform_.runUntil([&] { return platform_.terminated(); }, kWait));
  EXPECT_EQ(hostLinesStartingWith("quillbay's Python stopped by itself: exit code 3"), 1);
  EXPECT_EQ(hostLinesStartingWith("quillbay wasn't ready"), 0);
  EXPECT_EQ(marker(), "host: stopped on start, code 3\n");
  EXPECT_EQ(platform_.modalAlerts().size(), 1u);
  EXPECT_EQ(controller_->waitTimer(), nullptr);
}

TEST_F(GuardDeath, AnAddressWrittenJustBeforeTheEndLoadsNothingOnceTheReportBegan) {
  // The address file is written, then the server exits 3 at once: whichever the host sees
  // first, there is one report, and no page or invite after it began.
  bool reporting = false;
  size_t urlsWhenReportBegan = 0;
  const auto urlsLoaded = [&] { return platform_.window()->webView()->urlHistory().size(); };
  platform_.setModalAlertResponder([&](const platform::AlertSpec&) {
    reporting = true;
    urlsWhenReportBegan = urlsLoaded();
    // Fixed times with the alert up: they show that no page is loaded and no invite is sent
    // after the report began.
    platform_.runFor(0.5);
    controller_->applicationOpenURLs({"quillbay://join/qb2-abcdefgh"});
    platform_.runFor(0.1);
    return platform::kAlertFirstButtonReturn;
  });
  launch({{"MODE", "file"}, {"THEN", "exit"}, {"CODE", "3"}, {"THEN_DELAY", "0"}});
  ASSERT_TRUE(platform_.runUntil([&] { return platform_.terminated(); }, kWait));
  ASSERT_TRUE(reporting);
  EXPECT_EQ(platform_.modalAlerts().size(), 1u);
  EXPECT_EQ(hostLinesStartingWith("quillbay's Python stopped by itself: exit code 3"), 1);
  EXPECT_EQ(urlsLoaded(), urlsWhenReportBegan);
  if (controller_->url()) {
    EXPECT_EQ(marker(), "host: stopped, code 3\n");
  } else {
    EXPECT_EQ(urlsLoaded(), 0u);
    EXPECT_EQ(marker(), "host: stopped on start, code 3\n");
  }
  EXPECT_EQ(hostLinesStartingWith("an invite link came during a problem report"), 1);
  EXPECT_FALSE(controller_->invite().has_value());
}

}  // namespace
}  // namespace qb
