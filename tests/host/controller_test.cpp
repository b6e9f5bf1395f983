/*
 * Runs a controller against a headless platform and judges it by what it leaves behind: files on
 * disk with their modes, and the alerts and opened folders the platform recorded. Each test builds
 * its own Host, so logs land in a temporary home and start out absent. The window log takes text
 * from note() and gotOutput() only once openWindowLog() has succeeded. Problem reports go through
 * fail(), which shows a modal alert, so tests that need a particular answer install a responder
 * before calling it.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "host/logs.h"
#include "host/problem_reports.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/test_home.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using platform::headless::HeadlessPlatform;

// A controller on a headless platform in a temporary home folder.
struct Host {
  // Declaration order matters: the home must exist before the controller is created, and since
  // members are destroyed in reverse, the controller goes before the platform it was created on
  // and the home goes last.
  test::TemporaryHome home;
  HeadlessPlatform platform;
  std::shared_ptr<QBDelegate> controller = QBDelegate::create(platform, HostSettings::product());

  std::string logs() const { return logsDir(); }
  std::string windowLog() const { return windowLogPath(); }
  // The host log's messages, without their time stamps and tags.
  std::vector<std::string> hostLogMessages() const {
    std::vector<std::string> messages;
    std::ifstream in(logs() + "/host.log");
    // regex_match needs the whole line to fit: ten characters of date, eight of time, the tag,
    // then the message, which is the only group. The regex is static, so it is built once for the
    // whole run.
    static const std::regex line("[0-9-]{10} [0-9:]{8} \\[mac app\\] (.*)");
    std::smatch match;
    // A host log that does not exist yields an empty list. A line of another shape is kept under
    // an UNEXPECTED prefix rather than skipped, so it makes the callers' exact comparisons fail.
    for (std::string text; std::getline(in, text);) {
      if (std::regex_match(text, match, line))
        messages.push_back(match[1]);
      else
        messages.push_back("UNEXPECTED: " + text);
    }
    return messages;
  }
};

// Permission bits only, without the file type. A file that cannot be examined gives 0, which no
// expected mode here equals, so a missing file fails the check as well.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Creating the controller must start nothing by itself: no server task, window, timer or open log
// until something asks for them.
TEST(Controller, StartsWithEverythingEmpty) {
  Host host;
  const QBDelegate& c = *host.controller;
  EXPECT_FALSE(c.serverUp());
  EXPECT_FALSE(c.url());
  EXPECT_EQ(c.task(), nullptr);
  EXPECT_EQ(c.window(), nullptr);
  EXPECT_EQ(c.web(), nullptr);
  EXPECT_EQ(c.waitTimer(), nullptr);
  EXPECT_FALSE(c.started());
  EXPECT_FALSE(c.invite());
  EXPECT_FALSE(c.hasLog());
  EXPECT_FALSE(c.quitting() || c.closeOK() || c.asking());
}

TEST(Controller, LateCallbacksFindItGone) {
  Host host;
  host.platform.setWatchdog(10);
  int ran = 0, foundAlive = 0;
  std::weak_ptr<QBDelegate> weak = host.controller;
  // The callback holds a weak pointer; a strong one would keep the controller alive until the loop
  // ran it and defeat the test.
  host.platform.mainLoop().post([weak, &ran, &foundAlive] {
    ++ran;
    if (auto controller = weak.lock()) ++foundAlive;
  });
  // Drops the only strong reference while the callback is still queued. It must still run (ran
  // becomes 1) but fail to lock, leaving foundAlive at 0.
  host.controller.reset();
  EXPECT_TRUE(host.platform.runUntil([&] { return ran > 0; }, 5));
  EXPECT_EQ(foundAlive, 0);
  // The platform holds its delegate weakly too: events after that reach nobody.
  EXPECT_EQ(host.platform.delegate(), nullptr);
}

TEST(WindowLog, IsEmptiedForEachRunAndKeptPrivate) {
  Host host;
  fs::create_directories(fs::path(host.windowLog()).parent_path());
  { std::ofstream(host.windowLog()) << "output of an earlier run\n"; }
  // A leftover file that others may read: a mode applied only when creating a file would leave it
  // at 0644, so the 0600 expected below covers an existing file too.
  fs::permissions(host.windowLog(), fs::perms(0644));

  host.controller->openWindowLog();
  EXPECT_EQ(host.controller->logPath(), host.windowLog());
  EXPECT_TRUE(host.controller->hasLog());
  EXPECT_EQ(modeOf(host.windowLog()), 0600u);
  host.controller->note("closing: saved");
  host.controller->note("invite passed on");
  EXPECT_EQ(test::readFile(host.windowLog()),
            "[window] closing: saved\n[window] invite passed on\n");

  // The next run's controller starts it over.
  auto next = QBDelegate::create(host.platform, HostSettings::product());
  // The first controller is still alive here, so it is the opening of the log that empties it, not
  // the end of the earlier controller.
  next->openWindowLog();
  EXPECT_EQ(test::readFile(host.windowLog()), "");
  next->note("second run");
  EXPECT_EQ(test::readFile(host.windowLog()), "[window] second run\n");
}

TEST(WindowLog, NewFileAndFolderAreMade) {
  Host host;
  host.controller->openWindowLog();
  EXPECT_EQ(modeOf(host.windowLog()), 0600u);
  EXPECT_EQ(test::readFile(host.windowLog()), "");
}

TEST(WindowLog, NotesAreDroppedWhenItCannotBeOpened) {
  Host host;
  host.controller->note("before the log is open");  // nothing to write to yet
  // "Library" is a regular file: the log folder cannot be made.
  { std::ofstream(host.home.path() + "/Library") << "x"; }
  // Captured across the open and both later writes: the exact comparison shows one complaint from
  // opening and nothing more for the dropped text.
  testing::internal::CaptureStderr();
  host.controller->openWindowLog();
  EXPECT_FALSE(host.controller->hasLog());
  host.controller->note("dropped");
  host.controller->gotOutput("dropped too\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quillbay: can't write " + host.windowLog() + ": Not a directory\n");
  EXPECT_EQ(test::readFile(host.home.path() + "/Library"), "x");
}

TEST(WindowLog, RotatesBeforeAWriteWouldTakeItPastSixteenMebibytes) {
  Host host;
  const std::string previous = host.windowLog() + ".1";
  host.controller->openWindowLog();
  // Up to the mark exactly, in the server's reads of 64 KiB: not past it, so not moved.
  const std::string chunk(64 * 1024, 'o');
  // The mark has to be a multiple of the chunk for the sizes to meet exactly: 16 MiB in 64 KiB
  // pieces is 256 writes.
  for (unsigned long long written = 0; written < kWindowLogRotationSize; written += chunk.size()) {
    host.controller->gotOutput(chunk);
  }
  EXPECT_EQ(fs::file_size(host.windowLog()), kWindowLogRotationSize);
  EXPECT_FALSE(fs::exists(previous));
  // A note counts as much as the server's output.
  host.controller->note("past the mark");
  // The move comes before the write, so the old file stays at exactly the mark and the note is
  // whole in the new one.
  EXPECT_EQ(fs::file_size(previous), kWindowLogRotationSize);
  EXPECT_EQ(test::readFile(host.windowLog()), "[window] past the mark\n");
  for (const std::string& path : {host.windowLog(), previous}) EXPECT_EQ(modeOf(path), 0600u);

  // The next generation replaces the older one.
  const std::string start = "[window] past the mark\nsecond generation\n";
  host.controller->gotOutput("second generation\n");
  // Fills the log to exactly the mark again: start is 23 + 18 = 41 bytes, already written, so the
  // filler is the mark less 41. The single "y" after it is then the first byte past the mark.
  host.controller->gotOutput(std::string(kWindowLogRotationSize - start.size(), 'x'));
  EXPECT_EQ(fs::file_size(host.windowLog()), kWindowLogRotationSize);
  host.controller->gotOutput("y");
  // The earlier generation began with "o" characters, so finding the note at the start shows it
  // was replaced, not appended to.
  EXPECT_EQ(test::readFile(previous).substr(0, start.size()), start);
  EXPECT_EQ(test::readFile(host.windowLog()), "y");
  EXPECT_EQ(modeOf(previous), 0600u);

  // A run's start empties the log and removes its earlier generation.
  auto next = QBDelegate::create(host.platform, HostSettings::product());
  next->openWindowLog();
  EXPECT_EQ(test::readFile(host.windowLog()), "");
  EXPECT_FALSE(fs::exists(previous));
}

TEST(ProblemReports, FailShowsTheAlertAfterLoggingItsTitle) {
  Host host;
  std::vector<std::string> loggedBeforeAlert;
  // Runs while the alert is up, so the list holds what was logged by then. Each alert overwrites
  // it; the copy from the second must already contain both titles.
  host.platform.setModalAlertResponder([&](const platform::AlertSpec&) {
    loggedBeforeAlert = host.hostLogMessages();
    return platform::kAlertFirstButtonReturn;
  });

  // With no title given the alert uses the default "quillbay couldn't start"; the second call
  // supplies its own.
  host.controller->fail("Python could not be started.");
  host.controller->fail("It stopped.", "quillbay stopped unexpectedly");

  ASSERT_EQ(host.platform.modalAlerts().size(), 2u);
  const auto& first = host.platform.modalAlerts()[0];
  EXPECT_EQ(first.messageText, "quillbay couldn't start");
  EXPECT_EQ(first.informativeText,
            "Python could not be started.\n\nThe logs folder has what went wrong. You can send its "
            "files to the people who make quillbay.");
  ASSERT_EQ(first.buttons.size(), 2u);
  EXPECT_EQ(first.buttons[0].title, "OK");
  EXPECT_EQ(first.buttons[1].title, "Open the logs folder");
  EXPECT_EQ(host.platform.modalAlerts()[1].messageText, "quillbay stopped unexpectedly");

  EXPECT_EQ(loggedBeforeAlert,
            (std::vector<std::string>{"told the person: quillbay couldn't start",
                                      "told the person: quillbay stopped unexpectedly"}));
  EXPECT_TRUE(host.platform.openedFolders().empty()) << "OK opens nothing";
}

TEST(ProblemReports, OpenTheLogsFolderCreatesAndOpensIt) {
  for (bool customDataDir : {false, true}) {
    SCOPED_TRACE(customDataDir);
    Host host;
    std::string expected = host.logs();
    if (customDataDir) {
      // Set after the controller was created, so the folder has to be looked up when it is needed,
      // not remembered from creation.
      setenv("HEARTHNEST_DATA_DIR", (host.home.path() + "/data").c_str(), 1);
      expected = host.home.path() + "/data/logs";
    }
    host.platform.setModalAlertResponder([&](const platform::AlertSpec&) {
      fs::remove_all(expected);  // the folder may be gone by the time the person answers
      return platform::kAlertSecondButtonReturn;
    });
    host.controller->fail("message");
    // The responder has just removed the folder, so it exists here only if it was made again after
    // the answer.
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(host.platform.openedFolders(), std::vector<std::string>{expected});
    // The environment belongs to the whole process and would otherwise carry over into later
    // tests.
    unsetenv("HEARTHNEST_DATA_DIR");
  }
}

TEST(ProblemReports, FailGoesOnWhenTheLogsFolderCannotBeMade) {
  Host host;
  std::string file = host.home.path() + "/plain file";
  { std::ofstream(file) << "x"; }
  // The data folder is a regular file, so no logs folder can be made beneath it. Logging and the
  // alert must still go through, and the folder is still asked to be opened.
  setenv("HEARTHNEST_DATA_DIR", file.c_str(), 1);
  host.platform.setModalAlertResponder(
      [](const platform::AlertSpec&) { return platform::kAlertSecondButtonReturn; });
  markCrashed("host: python did not start");
  host.controller->fail("message");
  EXPECT_EQ(host.platform.modalAlerts().size(), 1u);
  EXPECT_EQ(host.platform.openedFolders(), std::vector<std::string>{file + "/logs"});
  EXPECT_EQ(test::readFile(file), "x");
  unsetenv("HEARTHNEST_DATA_DIR");
}

TEST(ProblemReports, KeepLastLinesCopiesTheRememberedOutputUnderAHeading) {
  Host host;
  // The middle line holds the home path, which must reach the log as "~"; its own two-space indent
  // stays after the "  | " prefix.
  host.controller->setLastLines(std::deque<std::string>{
      "Traceback (most recent call last):", "  File \"" + host.home.path() + "/boot.py\"",
      "ImportError: no module"});
  host.controller->keepLastLines();
  EXPECT_EQ(host.hostLogMessages(), (std::vector<std::string>{
                                        "what quillbay said last:",
                                        "  | Traceback (most recent call last):",
                                        "  |   File \"~/boot.py\"",
                                        "  | ImportError: no module",
                                    }));

  // Once the address is known the lines are gone: only the heading.
  fs::remove_all(host.logs());
  host.controller->setLastLines(std::nullopt);
  host.controller->keepLastLines();
  EXPECT_EQ(host.hostLogMessages(), std::vector<std::string>{"what quillbay said last:"});
}

}  // namespace
}  // namespace qb
