// A home folder window mode can't use is told in words: which case, on standard error and in a
// plain alert, before anything starts.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "host/home_folder.h"
#include "host/logs.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"
#include "server/server_contract.h"
#include "tests/support/fixture_server.h"
#include "tests/support/processes.h"
#include "tests/support/test_home.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

const std::string kNoHome =
    "quillbay needs a home folder: HOME is not set and the system names none.";
const std::string kNeedsWritable = "quillbay needs a home folder it can write to: ";

// Gives the permission bits alone, without the file type. A path that can't be read gives 0, so a
// missing folder fails a comparison with 0700 instead of passing unseen.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

void makeFile(const std::string& path) {
  std::ofstream(path) << "x";
}

// Lays out homes that are blocked at different depths, then asks homeFolderProblem about each. The
// answer is either the full sentence for the person or nothing, and in the second case the folders
// must exist afterwards.
TEST(HomeFolder, EachCaseIsToldAndAUsableHomeGetsItsFolders) {
  test::TemporaryHome temporary;
  const std::string root = temporary.path();
  const std::string file = root + "/plain file";
  makeFile(file);
  // Here the way is blocked at Library, and in the next home one level deeper, at Application
  // Support. The sentence has to name the path that blocks, not just the home.
  const std::string blockedLibrary = root + "/library is a file";
  fs::create_directories(blockedLibrary);
  makeFile(blockedLibrary + "/Library");
  const std::string blockedWindowFolder = root + "/window folder blocked";
  fs::create_directories(blockedWindowFolder + "/Library");
  makeFile(blockedWindowFolder + "/Library/Application Support");
  const std::string missing = root + "/missing";

  struct Case {
    const char* name;
    std::optional<std::string> home;    // HOME's value; nothing: not set
    std::optional<std::string> system;  // the password database's home
    std::optional<std::string> problem;
  };
  // An empty HOME counts as unset, and then the system's home is asked for. That one has to be an
  // existing folder: a missing one or a file counts as none, so the answer is kNoHome and not a
  // sentence with its path. A HOME that is set is named when it fails.
  const Case cases[] = {
      {"unset, none in the system", std::nullopt, std::nullopt, kNoHome},
      {"empty, none in the system", "", std::nullopt, kNoHome},
      {"unset, the system's is missing", std::nullopt, missing, kNoHome},
      {"empty, the system's is a file", "", file, kNoHome},
      {"a file", file, std::nullopt, kNeedsWritable + file + " is not a folder."},
      {"its Library a file", blockedLibrary, std::nullopt,
       kNeedsWritable + blockedLibrary + "/Library is not a folder."},
      {"the window folder's way a file", blockedWindowFolder, std::nullopt,
       kNeedsWritable + blockedWindowFolder + "/Library/Application Support is not a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(homeFolderProblem(c.home, c.system), c.problem);
  }

  // A start with no HOME (env -i) takes the system's; a missing HOME is made, as before.
  for (const auto& [variable, system, home] :
       {std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>{
            std::nullopt, root + "/system", root + "/system"},
        {"", root + "/system", root + "/system"},
        {root + "/made", std::nullopt, root + "/made"}}) {
    SCOPED_TRACE(home);
    // The system's home has to be there before the call, since a missing one counts as none.
    // "/made" is left out on purpose: it comes from HOME, so the call has to create it.
    fs::create_directories(root + "/system");
    // The question also does the work: this call makes the folders that the next checks look for.
    EXPECT_EQ(homeFolderProblem(variable, system), std::nullopt);
    EXPECT_TRUE(fs::is_directory(home + "/.hearthnest/logs"));
    EXPECT_TRUE(fs::is_directory(home + "/Library/Logs/quillbay"));
    // The whole mode is compared, so a bit for the group or for others fails as well as a missing
    // one for the owner.
    EXPECT_EQ(modeOf(windowFolder(home)), 0700u);
  }

  // The logs folder follows HEARTHNEST_DATA_DIR.
  setenv("HEARTHNEST_DATA_DIR", (file + "/data").c_str(), 1);
  // The home itself is usable here, so the problem can come just from the data directory. The path
  // asked for is "plain file/data/logs", and the sentence names the part that is no folder, "plain
  // file".
  EXPECT_EQ(homeFolderProblem(root, std::nullopt), kNeedsWritable + file + " is not a folder.");
  unsetenv("HEARTHNEST_DATA_DIR");
}

TEST(HomeFolder, AnUnusableHomeIsToldBeforeAnythingStartsAndTheRunExitsOne) {
  test::TemporaryHome temporary;
  const std::string home = temporary.path();
  fs::create_directories(home + "/Library");
  makeFile(home + "/Library/Application Support");
  platform::headless::HeadlessPlatform platform;
  auto controller = QBDelegate::create(platform, HostSettings::product());
  platform.setDelegate(controller);

  const std::string sentence =
      kNeedsWritable + home + "/Library/Application Support is not a folder.";
  testing::internal::CaptureStderr();
  // Called directly, without run(), so the message, the alert and the request to terminate must
  // all have happened by the time this one call returns.
  controller->applicationDidFinishLaunching();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillbay: " + sentence + "\n");

  ASSERT_EQ(platform.modalAlerts().size(), 1u);
  const platform::AlertSpec& alert = platform.modalAlerts()[0];
  EXPECT_EQ(alert.messageText, "quillbay couldn't start");
  EXPECT_EQ(alert.informativeText, sentence);
  // Asserted, not expected, because the next line reads the first button. A start that fails later
  // could offer the logs as well; here OK stands alone.
  ASSERT_EQ(alert.buttons.size(), 1u) << "no logs folder to offer";
  EXPECT_EQ(alert.buttons[0].title, "OK");
  EXPECT_TRUE(platform.terminated());
  EXPECT_EQ(controller->exitStatus(), 1);
  EXPECT_EQ(controller->task(), nullptr) << "no server was started";
  EXPECT_EQ(controller->window(), nullptr);
  // Its logs folder could be made, but the run is not logged: it has neither start nor end.
  EXPECT_FALSE(fs::exists(logsDir() + "/host.log"));
  EXPECT_FALSE(controller->hasLog());
}

// The program itself, as a person would start it, under users a root test can be.
TEST(HomeFolder, TheProgramSaysWhyOnStandardErrorAndExitsOne) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as other users, which needs root";
  test::TemporaryHome temporary;
  const std::string root = temporary.path();
  // The program runs as other users below, and they need to pass through this folder. Without that
  // they would be refused here and not at the read-only home the case is about.
  fs::permissions(root, fs::perms(0755));
  const std::string readOnly = root + "/read-only";
  fs::create_directories(readOnly);
  // Others may read and enter but not write, so making a folder inside fails with "Permission
  // denied". That keeps this case apart from a path that is no folder.
  fs::permissions(readOnly, fs::perms(0555));
  const std::string file = root + "/plain file";
  makeFile(file);
  constexpr unsigned kNobody = 65534;   // its home in the system, /nonexistent, does not exist
  constexpr unsigned kNoEntry = 54321;  // no entry in the password database at all

  struct Case {
    const char* name;
    // The case with a file as home names no user: a regular file is no folder for root either, so
    // it needs no change of user.
    std::optional<unsigned> user;
    std::optional<std::string> home;
    std::string sentence;
  };
  const Case cases[] = {
      {"HOME unset, the system's home missing", kNobody, std::nullopt, kNoHome},
      {"HOME empty, no entry in the system", kNoEntry, "", kNoHome},
      {"HOME unset, no entry in the system", kNoEntry, std::nullopt, kNoHome},
      {"a home that can't be written", kNobody, readOnly,
       kNeedsWritable + readOnly + " can't be written: Permission denied."},
      {"a home that is a file", std::nullopt, file, kNeedsWritable + file + " is not a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A HOME of nullopt stands for the unset cases and "" for the empty one. They are separate
    // starts, though both must end in the same sentence.
    const auto environment = test::environmentWith({{"HOME", c.home},
                                                    {"QUILLBAY_PLATFORM", "headless"},
                                                    {"QUILLBAY_RESOURCE_DIR", std::nullopt}});
    const test::ProgramEnd end = test::runProgram({test::kProgram}, environment, 30, c.user);
    // WEXITSTATUS means something just for a normal exit, so a program ended by a signal stops the
    // test here, with the raw status and its error output shown.
    ASSERT_TRUE(WIFEXITED(end.status)) << end.status << " " << end.errors;
    EXPECT_EQ(WEXITSTATUS(end.status), 1);
    EXPECT_EQ(end.errors, "quillbay: " + c.sentence + "\n");
  }
  // Checked after the last case: the refused start left nothing behind in the folder.
  EXPECT_TRUE(fs::is_empty(readOnly));
}

}  // namespace
}  // namespace qb
