/*
 * Pins down the host log: hostLog adds a time-stamped line to host.log in logsDir(), takes the
 * home folder and user name out of the text, moves a file that has grown too large to host.log.1,
 * and drops the line when the file can't be written. The folder follows HOME and
 * HEARTHNEST_DATA_DIR at the time of the call, so a test can change them midway. A test therefore
 * makes its TemporaryHome before it logs, and unsets the data directory when done.
 */
#include "host/logs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/test_home.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// The argument is not read: it makes the caller have a TemporaryHome in place, while the path
// itself comes from the environment.
std::string logsFolder(const test::TemporaryHome&) {
  return logsDir();
}

TEST(HostLog, WritesOneTimeStampedTaggedLinePerCall) {
  test::TemporaryHome home;
  hostLog("first line");
  hostLog("second line");
  std::string text = test::readFile(logsFolder(home) + "/host.log");
  static const std::regex pattern(
      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[mac app\\] first line\n"
      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[mac app\\] second line\n");
  // regex_match has to cover the whole text, so an extra line or a missing line end fails too.
  EXPECT_TRUE(std::regex_match(text, pattern)) << text;
}

TEST(HostLog, TimeStampIsLocalTime) {
  test::TemporaryHome home;
  std::string oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
  // Fourteen hours ahead of UTC, so the hour shows which time was used.
  setenv("TZ", "QBT-14", 1);
  // Makes the C library take up the new TZ before the line is stamped; the same is needed after
  // the old value is put back.
  tzset();
  std::time_t before = std::time(nullptr);
  hostLog("x");
  std::time_t after = std::time(nullptr);
  setenv("TZ", oldTz.c_str(), 1);
  tzset();
  // Works out the expected text without using TZ: it adds 14 hours and formats the sum as UTC.
  // Time 0 becomes 50400, "1970-01-01 14:00:00".
  auto stamp = [](std::time_t utc) {
    std::tm shifted{};
    std::time_t local = utc + 14 * 3600;
    gmtime_r(&local, &shifted);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &shifted);
    return std::string(text);
  };
  // The stamp "YYYY-MM-DD HH:MM:SS" is 19 characters long. The second may turn while the line is
  // written, so the time before or after the call will do.
  std::string written = test::readFile(logsFolder(home) + "/host.log").substr(0, 19);
  EXPECT_TRUE(written == stamp(before) || written == stamp(after)) << written;
}

TEST(HostLog, RotatesOnlyAboveOneMebibyte) {
  // The size is judged before the new line is added. At exactly 1048576 bytes the file stays and
  // grows by the 36-byte line to 1048612; one byte more and it becomes host.log.1, replacing what
  // was there, and the new host.log holds just those 36 bytes.
  for (unsigned long long size : {1048576ull, 1048577ull}) {
    SCOPED_TRACE(size);
    test::TemporaryHome home;
    fs::create_directories(logsFolder(home));
    std::string log = logsFolder(home) + "/host.log";
    { std::ofstream(log, std::ios::binary) << std::string(size, 'a'); }
    { std::ofstream(log + ".1", std::ios::binary) << "older generation"; }

    hostLog("after");

    std::string current = test::readFile(log);
    std::string previous = test::readFile(log + ".1");
    const size_t lineLength = 19 + std::string(" [mac app] after\n").size();
    if (size == 1048576) {
      EXPECT_EQ(current.size(), size + lineLength);
      EXPECT_EQ(current.substr(0, size), std::string(size, 'a'));
      EXPECT_EQ(previous, "older generation");
    } else {
      EXPECT_EQ(previous, std::string(size, 'a'));
      EXPECT_EQ(current.size(), lineLength);
    }
  }
}

TEST(HostLog, ScrubsHomeFolderThenUserName) {
  struct Case {
    std::string message, home, user, expected;
  };
  // The home folder goes first, or "/home/ann/a" would turn into "/home/[name]/a" and never into
  // "~/a". The name is then replaced inside words too, "joanna" giving "jo[name]a", but with its
  // case respected. The two-letter name "al" is left alone, and empty values replace nothing.
  const std::vector<Case> cases = {
      {"/home/ann/a and /home/ann/b", "/home/ann", "ann", "~/a and ~/b"},
      {"opened /home/ann/Projects/x.qb", "/home/ann", "xy", "opened ~/Projects/x.qb"},
      {"joanna met ann", "/home/ann", "ann", "jo[name]a met [name]"},
      {"al was here", "/home/al", "al", "al was here"},
      {"ANN and ann", "/home/ann", "ann", "ANN and [name]"},
      {"/srv/annex", "/home/ann", "ann", "/srv/[name]ex"},
      {"nothing", "", "", "nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrubbed(c.message, c.home, c.user), c.expected) << c.message;
  }
}

TEST(HostLog, ScrubsTheLineItWrites) {
  test::TemporaryHome home;
  hostLog("read /home/ann/x twice /home/ann/y for ann", "/home/ann", "ann");
  std::string text = test::readFile(logsFolder(home) + "/host.log");
  EXPECT_NE(text.find(" [mac app] read ~/x twice ~/y for [name]\n"), std::string::npos) << text;
}

TEST(HostLog, DataDirectoryChoosesTheLogsFolder) {
  test::TemporaryHome home;
  const std::string inHome = logsDir();
  setenv("HEARTHNEST_DATA_DIR", "", 1);
  EXPECT_EQ(logsDir(), inHome);

  std::string data = home.path() + "/data dir";
  setenv("HEARTHNEST_DATA_DIR", data.c_str(), 1);
  EXPECT_EQ(logsDir(), data + "/logs");
  EXPECT_FALSE(fs::exists(data)) << "logsDir creates nothing";
  hostLog("here");
  EXPECT_TRUE(fs::exists(data + "/logs/host.log"));
  // The parent is the folder in the home that holds logs; with a data directory set, not even that
  // may appear.
  EXPECT_FALSE(fs::exists(fs::path(inHome).parent_path()));
  unsetenv("HEARTHNEST_DATA_DIR");
}

TEST(HostLog, RecreatesALogsFolderRemovedWhileRunning) {
  test::TemporaryHome home;
  hostLog("one");
  // Removes the level above logs as well, so the next call has to make both again. A file kept
  // open since the first line would take "two" into the deleted log, and the new one would lack
  // it.
  fs::remove_all(fs::path(logsDir()).parent_path());
  hostLog("two");
  std::string text = test::readFile(logsFolder(home) + "/host.log");
  EXPECT_NE(text.find("two\n"), std::string::npos);
  EXPECT_EQ(text.find("one"), std::string::npos);
}

TEST(HostLog, AFailureDropsTheLineAndIsSaidOncePerFile) {
  test::TemporaryHome home;
  // A logs folder that cannot exist: its parent is a regular file.
  std::string file = home.path() + "/plain file";
  { std::ofstream(file) << "x"; }
  // Both calls fail on the same path, so one message is expected for two dropped lines.
  setenv("HEARTHNEST_DATA_DIR", (file + "/data").c_str(), 1);
  testing::internal::CaptureStderr();
  hostLog("dropped");
  hostLog("dropped again");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quillbay: can't write " + file + "/data/logs/host.log: Not a directory\n");
  EXPECT_EQ(test::readFile(file), "x");
  unsetenv("HEARTHNEST_DATA_DIR");

  // host.log that is a folder: the line is dropped, nothing else happens.
  fs::create_directories(logsFolder(home) + "/host.log");
  // A different path from the one that failed above, so its first failure is told again.
  testing::internal::CaptureStderr();
  hostLog("dropped too");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quillbay: can't write " + logsFolder(home) + "/host.log: Is a directory\n");
  EXPECT_TRUE(fs::is_directory(logsFolder(home) + "/host.log"));

  // A home folder that does not exist yet is made with the logs folder.
  setenv("HOME", (home.path() + "/missing home").c_str(), 1);
  testing::internal::CaptureStderr();
  hostLog("kept");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::exists(test::hostLogFile()));
  EXPECT_TRUE(test::hostLogFile().starts_with(home.path() + "/missing home/"));
}

}  // namespace
}  // namespace qb
