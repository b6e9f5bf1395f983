// The controller starting, waiting for and stopping a real child process (tests/fixtures/
// fake_server.py standing in for the server) on the headless platform's GLib loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "platform/glib/frame_store.h"
#include "platform/headless/headless_platform.h"
#include "server/server_contract.h"
#include "tests/support/processes.h"
#include "tests/support/test_home.h"
#include "window/main_window.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using platform::headless::HeadlessPlatform;

constexpr const char* kAddress = "http://127.0.0.1:8765/tok_EN-1/";
constexpr const char* kFileAddress = "http://127.0.0.1:9876/from_file/";
constexpr double kWait = 10.0;  // the longest any step may take before the test fails

using test::reaped;
using test::runsNoMore;

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find('\0', start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  return parts;
}

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    resources_ = test::makeResourceFolder(home_.path(), QB_FIXTURES_DIR "/fake_server.py");
    settings_.resourceDir = resources_;
    settings_.version = "1.2.3";
    settings_.startWaitInterval = 0.02;
    settings_.readyTimeLimit = kWait;
    settings_.stopWait = 2.0;
    settings_.guardProgram = test::kGuardProgram;
    platform_.setWatchdog(30);
  }

  void TearDown() override {
    // Whatever a test left running is stopped and reaped here.
    if (controller_ && controller_->task()) {
      const int pid = controller_->task()->processIdentifier();
      controller_->stopServer();
      platform_.runUntil([&] { return reaped(pid); }, kWait);
      EXPECT_TRUE(reaped(pid));
    }
  }

  QBDelegate& make() {
    controller_ = QBDelegate::create(platform_, settings_);
    platform_.setDelegate(controller_);
    return *controller_;
  }

  // Starts the host's launch steps with the fake server in the given mode.
  QBDelegate& launch(const std::map<std::string, std::string>& fakeServer) {
    for (const auto& [name, value] : fakeServer)
      setenv(("FAKE_SERVER_" + name).c_str(), value.c_str(), 1);
    QBDelegate& d = make();
    d.applicationDidFinishLaunching();
    return d;
  }

  bool runUntilReady() {
    return platform_.runUntil([&] { return controller_->url().has_value(); }, kWait);
  }

  // Runs the application to its end (a report, a time limit): the loop returns once terminated.
  void runToTheEnd() {
    platform_.setDelegate(controller_);
    ASSERT_TRUE(platform_.runUntil([&] { return platform_.terminated(); }, kWait));
  }

  int serverPid() const { return controller_->task()->processIdentifier(); }

  bool waitGone(int pid) {
    return platform_.runUntil([&] { return reaped(pid); }, kWait);
  }

  std::vector<std::string> hostLines() const { return test::hostLogMessages(); }

  bool hostLogHas(const std::string& message) const {
    for (const auto& line : hostLines()) {
      if (line == message) return true;
    }
    return false;
  }

  std::string marker() const { return test::readFile(logsDir() + "/crashed"); }

  std::string startLine() const {
    return "start: quillbay " + (settings_.version.empty() ? std::string("?") : settings_.version) +
           " on " + platform::operatingSystemDescription() + " " + platform::machineArchitecture();
  }

  test::TemporaryHome home_;
  std::string resources_;
  HostSettings settings_;
  HeadlessPlatform platform_;
  std::shared_ptr<QBDelegate> controller_;
};

// ---- start ----------------------------------------------------------------------------------

TEST_F(Supervision, StartsTheServerWithTheLaunchTableSettings) {
  const std::string folder = windowFolder(home_.path());
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  const std::string staleFile = addressFile(home_.path(), getpid());
  std::ofstream(staleFile) << "http://127.0.0.1:1/stale/";
  setenv("PYTHONUNBUFFERED", "0", 1);
  setenv("QB_TEST_PASSED_ON", "kept as it is", 1);
  // A host started with SIGINT ignored (as by a shell's background job) must not pass that on
  // (the spawn resets it): the server would then never hear the host's stop request.
  signal(SIGINT, SIG_IGN);
  const std::string reportPath = home_.path() + "/report.json";

  QBDelegate& d = launch({{"MODE", "never"}, {"REPORT", reportPath}});
  ASSERT_NE(d.task(), nullptr);
  EXPECT_TRUE(d.started().has_value());
  ASSERT_NE(d.waitTimer(), nullptr);
  EXPECT_EQ(d.urlFile(), staleFile);
  EXPECT_EQ(d.logPath(), windowLogPath());
  ASSERT_TRUE(platform_.runUntil([&] { return fs::exists(reportPath); }, kWait));
  const auto report = nlohmann::json::parse(test::readFile(reportPath));
  const int pid = serverPid();
  EXPECT_EQ(report["pid"], pid);

  // Exactly these arguments, read from the running child itself.
  EXPECT_EQ(splitNul(test::readFile("/proc/" + std::to_string(pid) + "/cmdline")),
            (std::vector<std::string>{resources_ + "/python/bin/python3", "-B", "-s",
                                      resources_ + "/boot.py", "--window", "--window-url-file",
                                      staleFile}));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), home_.path());
  EXPECT_EQ(report["unbuffered"], "1");
  EXPECT_EQ(report["environ"]["QB_TEST_PASSED_ON"], "kept as it is");
  EXPECT_EQ(report["environ"]["HOME"], home_.path());
  const auto environ = splitNul(test::readFile("/proc/" + std::to_string(pid) + "/environ"));
  EXPECT_EQ(std::count_if(environ.begin(), environ.end(),
                          [](const std::string& e) { return e.starts_with("PYTHONUNBUFFERED="); }),
            1);

  // Standard input is the null device; output and errors share one pipe; nothing else leaks in
  // (the one descriptor above 2 is the fixture's own listing of /proc/self/fd).
  EXPECT_EQ(report["stdin"]["mode"], report["chr"]);
  EXPECT_EQ(report["stdin"]["rdev"], report["null_rdev"]);
  EXPECT_EQ(report["stdout"]["mode"], report["fifo"]);
  EXPECT_EQ(report["stdout"]["ino"], report["stderr"]["ino"]);
  EXPECT_LE(report["fds"].size(), 4u);
  EXPECT_LE(report["fds"].back().get<int>(), 3);

  // Its own process group, SIGINT handled as by default; its parent is the guard, a child of
  // the host, and SIGINT comes if the guard dies.
  EXPECT_EQ(report["pgid"], pid);
  const int guard = report["ppid"];
  ASSERT_TRUE(test::processInfo(guard));
  EXPECT_EQ(test::processInfo(guard)->parent, getpid());
  EXPECT_EQ(report["death_signal"], SIGINT);
  EXPECT_TRUE(report["sigint_default"]);

  // The stale address file was gone before the launch; the folder is private.
  EXPECT_FALSE(report["url_file_existed"]);
  EXPECT_EQ(report["window_folder_mode"], 0700);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700));

  ASSERT_FALSE(hostLines().empty());
  EXPECT_EQ(hostLines().front(), startLine());
  EXPECT_FALSE(d.url());
  EXPECT_FALSE(d.serverUp());  // waiting for the address: closing needs no handshake
}

TEST_F(Supervision, AFailedLaunchIsReportedAndQuitsWithoutTimer) {
  fs::remove(resources_ + "/python/bin/python3");
  settings_.version = "";
  QBDelegate& d = make();
  // The launch comes before the window; the alert, once the window is on screen behind it.
  bool windowShownAtAlert = false;
  platform_.setModalAlertResponder([&](const platform::AlertSpec&) {
    windowShownAtAlert = platform_.window() && platform_.window()->isVisible();
    return platform::kAlertFirstButtonReturn;
  });
  const int exitCode = platform_.run();
  EXPECT_EQ(platform_.launchesBeforeWindow(), 1);
  EXPECT_TRUE(windowShownAtAlert);

  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(platform_.terminated());
  EXPECT_EQ(d.task(), nullptr);
  EXPECT_FALSE(d.started());
  EXPECT_EQ(d.waitTimer(), nullptr);
  const auto lines = hostLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], startLine());
  EXPECT_TRUE(lines[0].starts_with("start: quillbay ? on "));
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex("couldn't start Python: g-exec-error-quark \\d+")))
      << lines[1];
  EXPECT_EQ(lines[2], "told the person: quillbay couldn't start");
  EXPECT_EQ(marker(), "host: python did not start\n");
  ASSERT_EQ(platform_.modalAlerts().size(), 1u);
  EXPECT_EQ(platform_.modalAlerts()[0].messageText, "quillbay couldn't start");
  EXPECT_TRUE(platform_.modalAlerts()[0].informativeText.starts_with(
      "Its files may be damaged: download quillbay again (your projects are kept).\n\n"));
  EXPECT_TRUE(d.quitting());
}

// The server starts first and the window comes up while it does; an address said at once
// replaces the loading page once, with the loading page's colours kept until the server's page is
// asked for.
TEST_F(Supervision, TheServerStartsBeforeTheWindowAndAnAddressAtOnceLoadsItsPageOnce) {
  QBDelegate& d = launch({{"MODE", "print"}});
  EXPECT_EQ(platform_.launchesBeforeWindow(), 1);
  EXPECT_EQ(hostLines().front(), startLine());
  auto* view = platform_.window()->webView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(runUntilReady());
  ASSERT_TRUE(platform_.runUntil([&] { return d.waitTimer() == nullptr; }, kWait));
  // Shows that nothing loads after the server's page: more than the next ticks pass.
  platform_.runFor(0.3);
  EXPECT_EQ(view->loadCount(), 2);
  EXPECT_EQ(view->urlHistory(), std::vector<std::string>{kAddress});
  EXPECT_EQ(view->loadedURL(), kAddress);
  EXPECT_FALSE(view->loadedHTML());
  EXPECT_EQ(view->backgroundAtURLLoads(),
            std::vector<std::optional<platform::AppearanceColors>>{kLoadingPageBackground});
  EXPECT_FALSE(view->backgroundColors());
}

// An address known before the view exists is kept: the window still opens on the loading page,
// and the server's page follows it as soon as the view is there.
TEST_F(Supervision, AnAddressKnownBeforeTheViewIsLoadedOnceTheViewIsMade) {
  QBDelegate& d = make();
  d.openWindowLog();
  d.addressFound(kAddress);
  EXPECT_EQ(d.web(), nullptr);
  d.makeWindow();
  auto* view = platform_.window()->webView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->loadCount(), 2);
  EXPECT_EQ(view->urlHistory(), std::vector<std::string>{kAddress});
  EXPECT_EQ(view->mainFrameRules(), d.mainFrameRules());
  ASSERT_TRUE(d.mainFrameRules().allowed);
  EXPECT_EQ(view->backgroundAtURLLoads(),
            std::vector<std::optional<platform::AppearanceColors>>{kLoadingPageBackground});
}

// ---- readiness ------------------------------------------------------------------------------

struct ReadyCase {
  const char* name;
  std::map<std::string, std::string> fakeServer;
  const char* url;
};

void PrintTo(const ReadyCase& c, std::ostream* out) {
  *out << c.name;
}

class Readiness : public Supervision, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(Readiness, TheFirstAddressSeenMakesTheHostReady) {
  QBDelegate& d = launch(GetParam().fakeServer);
  ASSERT_TRUE(runUntilReady());
  EXPECT_EQ(d.url(), GetParam().url);
  EXPECT_FALSE(d.pending());
  EXPECT_FALSE(d.lastLines());
  if (d.web()) {
    EXPECT_EQ(platform_.window()->webView()->loadedURL(), GetParam().url);
  }
  const auto lines = hostLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return std::regex_match(
                                line, std::regex("quillbay is ready \\(\\d+\\.\\d s\\)"));
                          }),
            1);
  // The next tick stops the timer; the url stays what it was.
  ASSERT_TRUE(platform_.runUntil([&] { return d.waitTimer() == nullptr; }, kWait));
  // Shows that nothing later changes the url: it stays through more than the next ticks.
  platform_.runFor(0.4);
  EXPECT_EQ(d.url(), GetParam().url);
  EXPECT_TRUE(d.serverUp());

  const int pid = serverPid();
  const platform::Rect frame{11, 22, 640, 480};
  if (d.window()) d.window()->setFrame(frame);
  d.stopServer();
  EXPECT_FALSE(d.serverUp());
  if (d.window()) {
    EXPECT_EQ(platform::glib::loadFrame(kFrameAutosaveName), frame);
  }
  EXPECT_FALSE(fs::exists(d.urlFile()));
  EXPECT_TRUE(waitGone(pid));
  ASSERT_TRUE(platform_.runUntil([&] { return d.task()->termination().has_value(); }, kWait));
  EXPECT_EQ(d.task()->termination()->status, 0);  // the fixture's own answer to SIGINT
  EXPECT_FALSE(hostLogHas("quillbay's Python stopped by itself: exit code 0"));
}

INSTANTIATE_TEST_SUITE_P(
    Channels, Readiness,
    ::testing::Values(
        ReadyCase{"OutputAtOnce", {{"MODE", "print"}}, kAddress},
        ReadyCase{"OutputLate", {{"MODE", "late"}, {"DELAY", "0.3"}}, kAddress},
        ReadyCase{"OutputSplitOverWrites", {{"MODE", "split"}}, kAddress},
        ReadyCase{"OutputWithCutCharacter", {{"MODE", "cut-chars"}}, kAddress},
        ReadyCase{"OutputAfterFlood", {{"MODE", "flood"}, {"FLOOD", "3000000"}}, kAddress},
        ReadyCase{"FileWithBlanks", {{"MODE", "file"}}, kAddress},
        ReadyCase{"FileAfterOutputClosed", {{"MODE", "close-output"}}, kAddress},
        ReadyCase{"OutputBeforeFile", {{"MODE", "both"}}, kAddress},
        ReadyCase{"FileWhenOutputChunkInvalid", {{"MODE", "invalid-utf8"}}, kFileAddress},
        ReadyCase{"FurtherPathCutOff",
                  {{"MODE", "print"}, {"ADDRESS", "http://127.0.0.1:8765/tok_EN-1/more/"}},
                  kAddress}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Supervision, OutputIsDecodedAcrossChunksAndRememberedLineByLine) {
  QBDelegate& d = launch({{"MODE", "never"}});
  ASSERT_TRUE(platform_.runUntil([&] { return d.lastLines()->size() == 3; }, kWait));
  ASSERT_EQ(d.lastLines()->front(), "fake server starting");

  d.gotOutput("line one\r\nline t");
  d.gotOutput("wo\n\n\nthird\n");
  d.gotOutput("bad \xFF http://127.0.0.1:4/invalid/\n");  // invalid: left out
  d.gotOutput("caf\xC3");  // the cut character goes with the next chunk's text
  d.gotOutput("\xA9\n");
  const std::deque<std::string> expected = {"fake server starting",
                                            "loading projects",
                                            "still loading",
                                            "line one\r",
                                            "line t",
                                            "wo",
                                            "third",
                                            "caf",
                                            "\xC3\xA9"};
  EXPECT_EQ(*d.lastLines(), expected);

  // Pieces cut to 300 UTF-16 code units, never inside a character.
  d.gotOutput(std::string(301, 'x') + "\n" + std::string(300, 'y') + "\n");
  d.gotOutput(std::string(299, 'z') + "\xF0\x9F\x98\x80" + "\n");  // 299 + 2 units
  std::string accents;
  for (int i = 0; i < 301; ++i) accents += "\xC3\xA9";
  d.gotOutput(accents + "\n");
  const auto& lines = *d.lastLines();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[9], std::string(300, 'x'));
  EXPECT_EQ(lines[10], std::string(300, 'y'));
  EXPECT_EQ(lines[11], std::string(299, 'z'));
  EXPECT_EQ(lines[12], accents.substr(0, 600));

  // The 41st piece drops the oldest.
  for (int i = 0; i < 27; ++i) d.gotOutput("filler " + std::to_string(i) + "\n");
  ASSERT_EQ(d.lastLines()->size(), 40u);
  EXPECT_EQ(d.lastLines()->front(), "fake server starting");
  d.gotOutput("one more\n");
  EXPECT_EQ(d.lastLines()->size(), 40u);
  EXPECT_EQ(d.lastLines()->front(), "loading projects");
  EXPECT_EQ(d.lastLines()->back(), "one more");

  // An address split over chunks, with a cut character right before it.
  d.gotOutput("ready: \xE2\x82");
  d.gotOutput("\xAC http://127.0.0.1:5/a");
  EXPECT_FALSE(d.url());
  d.gotOutput("b/ trailing");
  EXPECT_EQ(d.url(), "http://127.0.0.1:5/ab/");
  EXPECT_FALSE(d.lastLines());

  // After readiness a chunk only goes to the window log.
  d.gotOutput("after http://127.0.0.1:6/later/\n");
  EXPECT_EQ(d.url(), "http://127.0.0.1:5/ab/");
  d.note("done");
  const std::string log = test::readFile(d.logPath());
  EXPECT_NE(log.find("fake server starting\nloading projects\nstill loading\nline one\r\nline two"),
            std::string::npos);
  EXPECT_NE(log.find("bad \xFF http://127.0.0.1:4/invalid/\ncaf\xC3\xA9\n"), std::string::npos);
  EXPECT_TRUE(log.ends_with("b/ trailingafter http://127.0.0.1:6/later/\n[window] done\n"));
}

TEST_F(Supervision, TheAddressFileIsReadWhenWrittenNotAtTheNextTick) {
  // Ticks too far apart to matter: only the folder's change can make the host ready in time.
  settings_.startWaitInterval = 60;
  for (const char* mode : {"file", "file-in-place"}) {
    SCOPED_TRACE(mode);
    QBDelegate& d = launch({{"MODE", mode}, {"DELAY", "0.5"}});
    // Another run's address file in the same folder is not this run's.
    std::ofstream(addressFile(home_.path(), getpid() + 100000)) << kFileAddress;
    // Shows that the other run's file is not taken: no url within the time.
    platform_.runFor(0.2);
    EXPECT_FALSE(d.url());
    ASSERT_TRUE(platform_.runUntil([&] { return d.url().has_value(); }, 5.0));
    EXPECT_EQ(d.url(), kAddress);
    const int pid = serverPid();
    d.stopServer();
    ASSERT_TRUE(waitGone(pid));
    controller_.reset();
  }
}

TEST_F(Supervision, OtherFormsOfAddressAreNotTakenFromEitherChannel) {
  QBDelegate& d = launch({{"MODE", "never"}});
  ASSERT_TRUE(platform_.runUntil([&] { return d.lastLines()->size() == 3; }, kWait));
  for (const char* text :
       {"https://127.0.0.1:80/abc/", "http://127.0.0.2:80/abc/", "http://localhost:80/abc/",
        "http://127.0.0.1:80/abc", "http://127.0.0.1:80/abc\n", "HTTP://127.0.0.1:80/abc/"}) {
    d.gotOutput(std::string(text) + "\n");
    std::ofstream(d.urlFile()) << text;
    // Shows that neither channel takes it: no url within the time.
    platform_.runFor(0.1);
    EXPECT_FALSE(d.url()) << text;
  }
  std::ofstream(d.urlFile()) << "\xFF http://127.0.0.1:80/abc/";  // not UTF-8: no text
  // Shows that it is not taken: no url within the time.
  platform_.runFor(0.1);
  EXPECT_FALSE(d.url());
  std::ofstream(d.urlFile()) << "\xC2\xA0 port http://127.0.0.1:80/abc/ \xE2\x80\xA8\n";
  EXPECT_TRUE(runUntilReady());
  EXPECT_EQ(d.url(), "http://127.0.0.1:80/abc/");
}

// ---- the time limit -----------------------------------------------------------------------

TEST_F(Supervision, NoAddressInTimeIsReportedThenTheServerIsStopped) {
  settings_.readyTimeLimit = 0.5;
  QBDelegate& d = launch({{"MODE", "never"}});
  const int pid = serverPid();
  runToTheEnd();

  EXPECT_EQ(d.waitTimer(), nullptr);
  EXPECT_TRUE(d.quitting());
  EXPECT_FALSE(d.url());
  const std::vector<std::string> expected = {startLine(),
                                             "quillbay wasn't ready after 3 minutes",
                                             "what quillbay said last:",
                                             "  | fake server starting",
                                             "  | loading projects",
                                             "  | still loading",
                                             "told the person: quillbay couldn't start"};
  auto lines = hostLines();
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  EXPECT_EQ(marker(), "host: not ready in time\n");
  ASSERT_EQ(platform_.modalAlerts().size(), 1u);
  EXPECT_EQ(platform_.modalAlerts()[0].messageText, "quillbay couldn't start");
  EXPECT_EQ(platform_.modalAlerts()[0].informativeText,
            "quillbay didn't get going. What it said is in " + d.logPath() +
                " (open it with a text editor).\n\nThe logs folder has what went wrong. You can "
                "send its files to the people who make quillbay.");
  EXPECT_FALSE(fs::exists(d.urlFile()));
  EXPECT_TRUE(waitGone(pid));
  EXPECT_FALSE(
      hostLogHas("quillbay's Python stopped by itself: exit code 0 (before it was ready)"));
}

TEST_F(Supervision, TheAddressFileIsReadBeforeTheTimeLimitIsTested) {
  settings_.readyTimeLimit = 0;
  QBDelegate& d = launch({{"MODE", "never"}});
  std::ofstream(d.urlFile()) << kFileAddress << "\n";
  ASSERT_TRUE(platform_.runUntil([&] { return d.waitTimer() == nullptr; }, kWait));
  EXPECT_EQ(d.url(), kFileAddress);
  EXPECT_FALSE(platform_.terminated());
  EXPECT_TRUE(marker().empty());
}

// ---- ends the host did not ask for --------------------------------------------------------

struct EndCase {
  const char* name;
  std::map<std::string, std::string> fakeServer;
  std::string logLine;
  std::string marker;  // empty: none
  std::string title;   // empty: no alert
  std::string message;
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class ServerEnd : public Supervision, public ::testing::WithParamInterface<EndCase> {};

const char* kStoppedBeforeReady =
    "quillbay stopped before it was ready. Try opening it again. If it keeps happening, open the "
    "logs folder and send its files to the people who make quillbay.";
const char* kStoppedLater =
    "Your work up to the last step is kept. Open quillbay again: it will offer to send a problem "
    "report so this can be fixed.";

TEST_P(ServerEnd, IsReportedAsFitsTheMomentThenTheHostQuits) {
  const EndCase& c = GetParam();
  QBDelegate& d = launch(c.fakeServer);
  const int pid = serverPid();
  runToTheEnd();

  EXPECT_TRUE(hostLogHas(c.logLine)) << c.logLine;
  EXPECT_EQ(marker(), c.marker.empty() ? "" : c.marker + "\n");
  if (c.title.empty()) {
    EXPECT_TRUE(platform_.modalAlerts().empty());
  } else {
    ASSERT_EQ(platform_.modalAlerts().size(), 1u);
    EXPECT_EQ(platform_.modalAlerts()[0].messageText, c.title);
    EXPECT_TRUE(platform_.modalAlerts()[0].informativeText.starts_with(c.message + "\n\n"));
    EXPECT_TRUE(hostLogHas("told the person: " + c.title));
  }
  const bool beforeReady = !d.url().has_value();
  EXPECT_EQ(hostLogHas("what quillbay said last:"), beforeReady);
  if (beforeReady) {
    const auto lines = hostLines();
    auto heading = std::find(lines.begin(), lines.end(), "what quillbay said last:");
    ASSERT_NE(heading, lines.end());
    EXPECT_EQ(*(heading - 1), c.logLine);
    EXPECT_EQ(*(heading + 1), "  | fake server starting");
  }
  EXPECT_TRUE(d.quitting());
  EXPECT_FALSE(fs::exists(d.urlFile()));
  EXPECT_TRUE(waitGone(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServerEnd,
    ::testing::Values(
        EndCase{"ExitZeroAfterReady",
                {{"MODE", "print"}, {"THEN", "exit"}, {"CODE", "0"}},
                "quillbay's Python stopped by itself: exit code 0",
                "",
                "",
                ""},
        EndCase{"ExitOneAfterReady",
                {{"MODE", "print"}, {"THEN", "exit"}, {"CODE", "1"}},
                "quillbay's Python stopped by itself: exit code 1",
                "host: stopped, code 1",
                "quillbay stopped unexpectedly",
                kStoppedLater},
        EndCase{"KilledAfterReady",
                {{"MODE", "print"}, {"THEN", "signal"}, {"CODE", "9"}},
                "quillbay's Python stopped by itself: signal 9",
                "host: stopped, code 9",
                "quillbay stopped unexpectedly",
                kStoppedLater},
        EndCase{"ExitZeroBeforeReady",
                {{"MODE", "never"}, {"THEN", "exit"}, {"CODE", "0"}},
                "quillbay's Python stopped by itself: exit code 0 (before it was ready)",
                "host: stopped on start, code 0",
                "quillbay couldn't start",
                kStoppedBeforeReady},
        EndCase{"ExitThreeBeforeReady",
                {{"MODE", "never"}, {"THEN", "exit"}, {"CODE", "3"}},
                "quillbay's Python stopped by itself: exit code 3 (before it was ready)",
                "host: stopped on start, code 3",
                "quillbay couldn't start",
                kStoppedBeforeReady},
        EndCase{"TerminatedBeforeReady",
                {{"MODE", "never"}, {"THEN", "signal"}, {"CODE", "15"}},
                "quillbay's Python stopped by itself: signal 15 (before it was ready)",
                "host: stopped on start, code 15",
                "quillbay couldn't start",
                kStoppedBeforeReady}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Supervision, TheReadyLineReadsTheSameUnderADecimalCommaLocale) {
  // A German locale compiled into a private folder, as GTK would set it from the environment.
  const std::string locales = home_.path() + "/locales";
  fs::create_directories(locales);
  const std::string make = "localedef -i de_DE -f UTF-8 " + locales + "/de_DE.UTF-8 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << "needs the Debian package locales";
  setenv("LOCPATH", locales.c_str(), 1);
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char sample[16];
  std::snprintf(sample, sizeof sample, "%.1f", 2.5);
  ASSERT_STREQ(sample, "2,5");  // the locale really writes a decimal comma

  launch({{"MODE", "late"}, {"DELAY", "0.1"}});
  const bool ready = runUntilReady();
  setlocale(LC_ALL, "C");
  ASSERT_TRUE(ready);
  const auto lines = hostLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return std::regex_match(line, std::regex("quillbay is ready \\([0-9]+\\.[0-9] s\\)"));
  })) << lines.back();
}

// ---- stopping -------------------------------------------------------------------------------

TEST_F(Supervision, AServerThatIgnoresSigintIsTerminatedAfterTheWait) {
  settings_.stopWait = 0.3;
  QBDelegate& d = launch({{"MODE", "print"}, {"SIGINT", "ignore"}});
  ASSERT_TRUE(runUntilReady());
  const int pid = serverPid();
  d.stopServer();
  EXPECT_TRUE(d.quitting());
  EXPECT_FALSE(fs::exists(d.urlFile()));
  ASSERT_TRUE(waitGone(pid));
  // The guard reaps the server first and then reports its end: wait for the report.
  ASSERT_TRUE(platform_.runUntil([&] { return d.task()->termination().has_value(); }, kWait));
  EXPECT_EQ(d.task()->termination()->reason, platform::Termination::Reason::UncaughtSignal);
  EXPECT_EQ(d.task()->termination()->status, SIGTERM);
  // Shows that the end the host caused is not reported: no report within the time.
  platform_.runFor(0.1);
  EXPECT_TRUE(marker().empty());
  EXPECT_TRUE(platform_.modalAlerts().empty());
}

TEST_F(Supervision, StoppingAnEndedServerSendsNothingAndStoppingTwiceIsHarmless) {
  QBDelegate& d =
      launch({{"MODE", "print"}, {"THEN", "exit"}, {"CODE", "7"}, {"THEN_DELAY", "0.3"}});
  ASSERT_TRUE(runUntilReady());
  const int pid = serverPid();
  // Ended, but the loop has not heard it yet: the stop path finds that out and signals nothing.
  ASSERT_TRUE(test::waitUntil([&] { return reaped(pid); }, kWait));
  d.stopServer();
  ASSERT_TRUE(d.task()->termination());
  EXPECT_EQ(d.task()->termination()->reason, platform::Termination::Reason::Exit);
  EXPECT_EQ(d.task()->termination()->status, 7);
  d.stopServer();
  // Shows that the end the host found out itself is not reported later: no line within the time.
  platform_.runFor(0.1);
  EXPECT_FALSE(hostLogHas("quillbay's Python stopped by itself: exit code 7"));
  EXPECT_TRUE(platform_.modalAlerts().empty());
}

TEST_F(Supervision, StoppingReachesTheServersWorkers) {
  const std::string worker = home_.path() + "/worker";
  const std::string signals = home_.path() + "/signals";
  // The server ends only once its worker has: members left after the server's end get SIGTERM
  // at once, which could cut the worker's own SIGINT short.
  QBDelegate& d =
      launch({{"MODE", "print"}, {"WORKER", worker}, {"WORKER_WAIT", "1"}, {"SIGNALS", signals}});
  ASSERT_TRUE(runUntilReady());
  ASSERT_TRUE(platform_.runUntil([&] { return fs::exists(worker); }, kWait));
  const int workerPid = std::stoi(test::readFile(worker));
  const int pid = serverPid();
  d.stopServer();
  EXPECT_TRUE(waitGone(pid));
  EXPECT_TRUE(reaped(workerPid));
  // One SIGINT each, through the group, and nothing more.
  EXPECT_EQ(test::readFile(signals), "INT\n");
  EXPECT_EQ(test::readFile(worker + ".signals"), "INT\n");
}

TEST_F(Supervision, OutputAndEndAfterTheControllerIsGoneAreDropped) {
  launch({{"MODE", "late"}, {"DELAY", "0.2"}, {"THEN", "exit"}, {"CODE", "1"}});
  const int pid = serverPid();
  controller_.reset();
  EXPECT_TRUE(waitGone(pid));
  EXPECT_TRUE(marker().empty());
  EXPECT_TRUE(platform_.modalAlerts().empty());
  EXPECT_FALSE(platform_.terminated());
}

struct ExitCase {
  const char* name;
  std::map<std::string, std::string> fakeServer;
  bool quitFromOutside;  // SIGTERM once the server is up
  bool noPython;
  int status;
};

void PrintTo(const ExitCase& c, std::ostream* out) {
  *out << c.name;
}

class RunExit : public Supervision, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(RunExit, IsOneExactlyWhenTheRunEndedInAProblemReport) {
  const ExitCase& c = GetParam();
  const std::string reportPath = home_.path() + "/report.json";
  if (c.noPython) fs::remove(resources_ + "/python/bin/python3");
  setenv("QUILLBAY_RESOURCE_DIR", resources_.c_str(), 1);
  setenv("QUILLBAY_PLATFORM", "headless", 1);
  setenv("FAKE_SERVER_REPORT", reportPath.c_str(), 1);
  for (const auto& [name, value] : c.fakeServer)
    setenv(("FAKE_SERVER_" + name).c_str(), value.c_str(), 1);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    const char* program = QB_APP_ROOT "/bin/quillbay";
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (c.quitFromOutside) {
    // Past the launch, into the loop: the host has found the server's address.
    EXPECT_TRUE(test::waitUntil(
        [] {
          return test::readFile(test::hostLogFile()).find("quillbay is ready") != std::string::npos;
        },
        kWait));
    kill(host, SIGTERM);
  }
  int status = -1;
  if (!runsNoMore(host, 20)) kill(host, SIGKILL);
  ASSERT_EQ(waitpid(host, &status, 0), host);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunExit,
    ::testing::Values(
        ExitCase{"EndedBeforeReady",
                 {{"MODE", "never"}, {"THEN", "exit"}, {"CODE", "0"}},
                 false,
                 false,
                 1},
        ExitCase{"CrashedAfterReady", {{"THEN", "exit"}, {"CODE", "1"}}, false, false, 1},
        ExitCase{"EndedWellAfterReady", {{"THEN", "exit"}, {"CODE", "0"}}, false, false, 0},
        ExitCase{"QuitBySignal", {}, true, false, 0},
        ExitCase{"PythonMissing", {}, false, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class HostKilled : public Supervision, public ::testing::WithParamInterface<int> {};

TEST_P(HostKilled, TheServerStillGetsTheStopRoad) {
  // Orphans come to this process, so the guard's end can be seen and reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string reportPath = home_.path() + "/report.json";
  const std::string signals = home_.path() + "/signals";
  setenv("QUILLBAY_RESOURCE_DIR", resources_.c_str(), 1);
  setenv("QUILLBAY_PLATFORM", "headless", 1);
  setenv("FAKE_SERVER_MODE", "print", 1);
  setenv("FAKE_SERVER_REPORT", reportPath.c_str(), 1);
  setenv("FAKE_SERVER_SIGNALS", signals.c_str(), 1);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const char* program = QB_APP_ROOT "/bin/quillbay";
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(test::waitUntil([&] { return fs::exists(reportPath); }, kWait));
  const auto report = nlohmann::json::parse(test::readFile(reportPath));
  const int server = report["pid"];
  const int guard = report["ppid"];
  const std::string urlFile = addressFile(home_.path(), host);
  std::ofstream(urlFile) << "http://127.0.0.1:1/written_late/";
  EXPECT_EQ(kill(host, GetParam()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFSIGNALED(status));

  // The guard outlives the host, sends SIGINT (the fixture exits 0 on it), deletes the address
  // file holding the token, and ends once the server has.
  // It came to this process when the host ended.
  ASSERT_TRUE(runsNoMore(guard, kWait));
  ASSERT_EQ(waitpid(guard, &status, 0), guard);
  EXPECT_TRUE(reaped(server));
  EXPECT_EQ(test::readFile(signals), "INT\n");
  EXPECT_FALSE(fs::exists(urlFile));
}

// SIGKILL, and abort() as a crash would.
INSTANTIATE_TEST_SUITE_P(Outright, HostKilled, ::testing::Values(SIGKILL, SIGABRT));

}  // namespace
}  // namespace qb
