/*
 * Checks the one-line note that markCrashed leaves as "crashed" in the logs folder: a later call
 * replaces the earlier text whole, and a folder that can't be made gives one message on standard
 * error. Both tests set up a TemporaryHome first, because the folder is found through the
 * environment.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/logs.h"
#include "host/problem_reports.h"
#include "tests/support/test_home.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

TEST(CrashMarker, IsReplacedWholeAndLeavesNothingElseBehind) {
  test::TemporaryHome home;
  std::string folder = logsDir();
  markCrashed("host: stopped on start, code 1 and a long tail so the next one is shorter");
  markCrashed("host: stopped, code 15");
  // Text written over the longer first note without cutting it off would leave that note's tail
  // after this newline.
  EXPECT_EQ(test::readFile(folder + "/crashed"), "host: stopped, code 15\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"crashed"}) << "no temporary file, no host log";
}

TEST(CrashMarker, GoesIntoTheDataDirectoryAndAFailureIsSaidOnce) {
  test::TemporaryHome home;
  setenv("HEARTHNEST_DATA_DIR", (home.path() + "/data").c_str(), 1);
  markCrashed("host: python did not start");
  EXPECT_EQ(test::readFile(home.path() + "/data/logs/crashed"), "host: python did not start\n");

  std::string file = home.path() + "/plain file";
  { std::ofstream(file) << "x"; }
  // With a regular file as the data directory, logs/ can't be made below it, so both calls fail on
  // the same path.
  setenv("HEARTHNEST_DATA_DIR", file.c_str(), 1);
  testing::internal::CaptureStderr();
  markCrashed("host: not ready in time");
  markCrashed("host: stopped, code 1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quillbay: can't write " + file + "/logs/crashed: Not a directory\n");
  EXPECT_EQ(test::readFile(file), "x");
  unsetenv("HEARTHNEST_DATA_DIR");
}

}  // namespace
}  // namespace qb
