// Downloads on the real program with a fixture page: the folder the desktop names (a French
// desktop's Téléchargements), Downloads made in a fresh home, a folder that can't be made (one
// host-log line, and the name comes back), and the server's attachments, from the main frame and
// from an inner frame, saved while the page stays where it was.
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

const std::string kNotebook = "{\"file\": \"notebook.json\"}";

class DesktopDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    gui::installRecordingHandler(home_.path());
  }

  void start() { run_.start(home_.path(), "idle", "plain"); }

  void quit() {
    keys(run_.window, {"ctrl+q"});
    ASSERT_TRUE(run_.host->waitForEnd(30));
    EXPECT_TRUE(WIFEXITED(run_.host->status()) && WEXITSTATUS(run_.host->status()) == 0);
    EXPECT_EQ(stillRunning(run_.everything), "");
  }

  static std::string downloadFailures() {
    std::string lines;
    for (const auto& message : hostLogMessages()) {
      if (message.rfind("download failed: ", 0) == 0) lines += message + "\n";
    }
    return lines;
  }

  TemporaryHome home_;
  PageProgram run_;
  Watchdog watchdog_{150};
};

TEST_F(DesktopDownloads, AttachmentsLandInTheFolderTheDesktopNamesAndThePageStays) {
  const std::string folder = home_.path() +
                             "/T\xC3\xA9l\xC3\xA9"
                             "chargements";
  fs::create_directories(home_.path() + "/.config");
  std::ofstream(home_.path() + "/.config/user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9"
         "chargements\"\n";
  start();
  if (HasFatalFailure()) return;
  EXPECT_EQ(run_.page.rfind("http://127.0.0.1:", 0), 0u) << run_.page;

  // The focused first button loads an attachment into the main frame.
  keys(run_.window, {"Return"});
  EXPECT_TRUE(pumpUntil([&] { return readFile(folder + "/notebook.json") == kNotebook; }, 20));
  run_.expectThePageStayed();
  // The second one into an inner frame.
  keys(run_.window, {"Tab", "Return"});
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(folder + "/frame.json") == "{\"file\": \"frame.json\"}"; }, 20));
  run_.expectThePageStayed();
  EXPECT_FALSE(fs::exists(home_.path() + "/Downloads"));
  EXPECT_EQ(downloadFailures(), "");
  quit();
}

TEST_F(DesktopDownloads, AHomeWithoutADownloadFolderGetsDownloadsMade) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(fs::exists(home_.path() + "/Downloads"));
  keys(run_.window, {"Return"});
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(home_.path() + "/Downloads/notebook.json") == kNotebook; }, 20));
  EXPECT_TRUE(fs::is_directory(home_.path() + "/Downloads"));
  quit();
}

// As root no folder is unwritable: a file where the folder should be can't be made a folder nor
// written into.
TEST_F(DesktopDownloads, AFolderThatCantBeWrittenIsLoggedOnceAndTheNameComesBack) {
  const std::string downloads = home_.path() + "/Downloads";
  std::ofstream(downloads) << "in the way\n";
  start();
  if (HasFatalFailure()) return;
  keys(run_.window, {"Return"});
  ASSERT_TRUE(pumpUntil([&] { return !downloadFailures().empty(); }, 20))
      << readFile(hostLogFile());
  const std::string failures = downloadFailures();
  EXPECT_EQ(failures.rfind("download failed: notebook.json: ", 0), 0u) << failures;
  EXPECT_EQ(countOf(failures, "\n"), 1) << failures;
  EXPECT_EQ(readFile(downloads), "in the way\n");
  run_.expectThePageStayed();

  fs::remove(downloads);
  keys(run_.window, {"Return"});
  EXPECT_TRUE(pumpUntil([&] { return readFile(downloads + "/notebook.json") == kNotebook; }, 20));
  EXPECT_FALSE(fs::exists(downloads + "/notebook 2.json"));
  EXPECT_EQ(downloadFailures(), failures);
  quit();
}

}  // namespace
}  // namespace qb::test::desktop
