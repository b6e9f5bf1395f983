// Downloads on the real program with a fixture page: the folder the desktop names (a French
// desktop's Téléchargements), Downloads made in a fresh home, a folder that can't be made (one
// host-log line, and the name comes back), the server's attachments, from the main frame and
// from an inner frame, saved while the page stays where it was; who may download (an outside
// frame, the server, the person, a burst), and the temporary name (a planted link, 255 bytes).
#include "tests/gui/desktop_support.h"

namespace qb::test::desktop {
namespace {

const std::string kNotebook = "{\"file\": \"notebook.json\"}";

size_t filesIn(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error))
    ++count;
  return count;
}

std::vector<nlohmann::json> outsideRequests(const std::string& record) {
  std::vector<nlohmann::json> requests;
  for (const auto& entry : recordOf(record)) {
    if (entry.contains("outside")) requests.push_back(entry);
  }
  return requests;
}

class DesktopDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    gui::installRecordingHandler(home_.path());
  }

  void start() { run_.start(home_.path(), "idle", "plain"); }

  // The window program has heard the download end (the file is in place a moment before): a
  // quit then asks nothing.
  void waitForTheEnd(const std::string& name) {
    const int program = hostProcessOf(run_.host->pid());
    EXPECT_TRUE(pumpUntil(
        [&] {
          return findControl(windowControls(program), "label", name + " downloaded") != nullptr;
        },
        20));
  }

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
  waitForTheEnd("frame.json");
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
  waitForTheEnd("notebook.json");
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
  waitForTheEnd("notebook.json");
  quit();
}

// An outside frame saves nothing unasked; the server's own frame does; the person's click on a
// link to an outside file does.
TEST_F(DesktopDownloads, OnlyTheServerOrThePersonSavesFiles) {
  const std::string downloads = home_.path() + "/Downloads";
  run_.start(home_.path(), "idle", "outside-link,outside-frame,own-frame");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(downloads + "/own.json") == "{\"file\": \"own.json\"}"; }, 20));
  ASSERT_TRUE(pumpUntil(
      [&] { return countOf(readFile(hostLogFile()), "downloads from http://127.0.0.2:") == 1; },
      20))
      << readFile(hostLogFile());
  EXPECT_EQ(outsideRequests(run_.record).size(), 1u);
  EXPECT_FALSE(fs::exists(downloads + "/outside-frame.txt"));

  keys(run_.window, {"Return"});
  EXPECT_TRUE(
      pumpUntil([&] { return readFile(downloads + "/clicked.txt") == "from outside\n"; }, 20));
  EXPECT_EQ(filesIn(downloads), 2u);
  EXPECT_EQ(countOf(readFile(hostLogFile()), "downloads from http://127.0.0.2:"), 1);
  run_.expectThePageStayed();
  quit();
}

// WebKit writes NAME.wkdownload first and renames it: a link planted there is never written
// through, and a name that fits a file name keeps fitting with it.
TEST_F(DesktopDownloads, TheTemporaryNameIsNeverALinkAndAlwaysFits) {
  const std::string downloads = home_.path() + "/Downloads";
  fs::create_directories(downloads);
  const std::string target = home_.path() + "/elsewhere.txt";
  std::ofstream(target) << "kept\n";
  fs::create_symlink(target, downloads + "/linked.txt.wkdownload");
  run_.start(home_.path(), "idle", "file:linked.txt");
  if (HasFatalFailure()) return;
  keys(run_.window, {"Return"});
  EXPECT_TRUE(pumpUntil(
      [&] { return readFile(downloads + "/linked 2.txt") == "{\"file\": \"linked.txt\"}"; }, 20));
  EXPECT_EQ(readFile(target), "kept\n");
  EXPECT_TRUE(fs::is_symlink(downloads + "/linked.txt.wkdownload"));
  EXPECT_EQ(downloadFailures(), "");
  waitForTheEnd("linked 2.txt");
  quit();
}

TEST_F(DesktopDownloads, AFileNameOf255BytesIsShortenedToFitItsTemporaryName) {
  const std::string downloads = home_.path() + "/Downloads";
  const std::string name = std::string(251, 'n') + ".txt";
  run_.start(home_.path(), "idle", "file:" + name);
  if (HasFatalFailure()) return;
  keys(run_.window, {"Return"});
  const std::string saved = downloads + "/" + std::string(240, 'n') + ".txt";
  EXPECT_TRUE(pumpUntil([&] { return readFile(saved) == "{\"file\": \"" + name + "\"}"; }, 20))
      << readFile(hostLogFile());
  EXPECT_EQ(filesIn(downloads), 1u);
  EXPECT_EQ(downloadFailures(), "");
  waitForTheEnd(std::string(240, 'n') + ".txt");
  quit();
}

// A quit while a download runs asks first: "Keep Downloading" keeps the download and the
// program; "Quit Anyway" ends both, leaves no partial file and logs the name.
TEST_F(DesktopDownloads, AQuitDuringADownloadAsksFirst) {
  const std::string downloads = home_.path() + "/Downloads";
  const std::string partial = downloads + "/endless.bin.wkdownload";
  run_.start(home_.path(), "idle", "endless");
  if (HasFatalFailure()) return;
  keys(run_.window, {"Return"});
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 0; }, 20));
  keys(run_.window, {"ctrl+q"});
  std::string question = waitForSecondWindow(run_.window);
  ASSERT_FALSE(question.empty()) << "no question";
  keys(question, {"Escape"});
  EXPECT_TRUE(pumpUntil([&] { return visibleWindows().size() == 1; }, 10));
  const auto size = fs::file_size(partial);
  EXPECT_TRUE(pumpUntil([&] { return fs::file_size(partial) > size; }, 10)) << "it stopped";
  run_.expectThePageStayed();
  EXPECT_EQ(requestKinds(run_.record), std::vector<std::string>{});

  keys(run_.window, {"ctrl+q"});
  question = waitForSecondWindow(run_.window);
  ASSERT_FALSE(question.empty()) << "no question";
  keys(question, {"Tab", "space"});
  ASSERT_TRUE(run_.host->waitForEnd(30));
  EXPECT_TRUE(WIFEXITED(run_.host->status()) && WEXITSTATUS(run_.host->status()) == 0);
  EXPECT_EQ(stillRunning(run_.everything), "");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(downloads + "/endless.bin"));
  EXPECT_EQ(countOf(readFile(hostLogFile()), "download cancelled by the quit: endless.bin"), 1);
  EXPECT_EQ(requestKinds(run_.record), (std::vector<std::string>{"ask", "save", "sigint"}));
}

// The downloads bar, as a screen reader finds it: the name and the progress while it runs,
// then the end with its buttons; a failure with its reason.
TEST_F(DesktopDownloads, EveryDownloadIsShownOnTheBar) {
  run_.start(home_.path(), "idle", "slow,broken");
  if (HasFatalFailure()) return;
  const int program = hostProcessOf(run_.host->pid());
  keys(run_.window, {"Return"});
  nlohmann::json controls;
  ASSERT_TRUE(pumpUntil(
      [&] {
        controls = windowControls(program);
        nlohmann::json progress = findControl(controls, "progress bar", "Download progress");
        return findControl(controls, "label", "notes.bin") != nullptr && progress != nullptr &&
               progress["value"].is_number() && progress["value"].get<double>() > 0 &&
               progress["value"].get<double>() < 1;
      },
      20))
      << controls.dump();
  EXPECT_NE(findControl(controls, "status bar", "notes.bin"), nullptr) << controls.dump();
  EXPECT_NE(findControl(controls, "push button", "Cancel"), nullptr) << controls.dump();
  ASSERT_TRUE(pumpUntil(
      [&] {
        controls = windowControls(program);
        return findControl(controls, "label", "notes.bin downloaded") != nullptr;
      },
      20))
      << controls.dump();
  EXPECT_NE(findControl(controls, "alert", "notes.bin downloaded"), nullptr) << controls.dump();
  EXPECT_NE(findControl(controls, "push button", "Open"), nullptr) << controls.dump();
  EXPECT_NE(findControl(controls, "push button", "Show in Folder"), nullptr) << controls.dump();
  EXPECT_EQ(fs::file_size(home_.path() + "/Downloads/notes.bin"), 5000000u);

  // The second button: an attachment that ends early.
  keys(run_.window, {"Tab", "Return"});
  ASSERT_TRUE(pumpUntil(
      [&] {
        controls = windowControls(program);
        return findControl(controls, "label", "cut.bin couldn't be downloaded: ") != nullptr;
      },
      20))
      << controls.dump() << readFile(hostLogFile());
  EXPECT_NE(downloadFailures().find("download failed: cut.bin: "), std::string::npos);
  quit();
}

// F6 goes from the page to the downloads bar and back; its Cancel ends the download and what
// it wrote.
TEST_F(DesktopDownloads, F6ReachesTheDownloadsBarWhoseCancelEndsTheDownload) {
  const std::string partial = home_.path() + "/Downloads/endless.bin.wkdownload";
  run_.start(home_.path(), "idle", "endless");
  if (HasFatalFailure()) return;
  const int program = hostProcessOf(run_.host->pid());
  keys(run_.window, {"Return"});
  nlohmann::json controls;
  ASSERT_TRUE(pumpUntil(
      [&] { return findControl(windowControls(program), "push button", "Cancel") != nullptr; },
      20));
  keys(run_.window, {"F6"});
  ASSERT_TRUE(pumpUntil(
      [&] {
        controls = windowControls(program);
        nlohmann::json cancel = findControl(controls, "push button", "Cancel");
        return cancel != nullptr && cancel.value("focused", false);
      },
      10))
      << controls.dump();
  keys(run_.window, {"F6"});
  ASSERT_TRUE(pumpUntil(
      [&] {
        nlohmann::json cancel = findControl(windowControls(program), "push button", "Cancel");
        return cancel != nullptr && !cancel.value("focused", true);
      },
      10));
  keys(run_.window, {"F6", "Return"});
  EXPECT_TRUE(pumpUntil([&] { return !fs::exists(partial); }, 10));
  EXPECT_TRUE(pumpUntil(
      [&] { return findControl(windowControls(program), "push button", "Cancel") == nullptr; },
      10));
  EXPECT_EQ(downloadFailures(), "");
  quit();
}

// One click that makes 999 inner frames of attachments (with the page's own, the most WebKit
// gives a page): its own download and the bound's 5, then the bar with the count of the rest;
// "Allow Downloads" lets the page's next ones through.
TEST_F(DesktopDownloads, ABurstIsBoundedUntilThePersonAllowsIt) {
  const std::string downloads = home_.path() + "/Downloads";
  run_.start(home_.path(), "idle", "burst");
  if (HasFatalFailure()) return;
  const int program = hostProcessOf(run_.host->pid());
  keys(run_.window, {"Return"});
  // Every frame has asked once its attachment was served and the bar counts what was not saved.
  std::vector<double> served;
  nlohmann::json controls;
  int refused = -1;
  ASSERT_TRUE(pumpUntil(
      [&] {
        served.clear();
        for (const auto& entry : recordOf(run_.record)) {
          if (entry.value("target", "").find("/files/burst-") != std::string::npos)
            served.push_back(entry.value("t", 0.0));
        }
        controls = windowControls(program);
        for (const auto& control : controls) {
          std::sscanf(control.value("name", "").c_str(),
                      "quillbay's page tried to download %d more files.", &refused);
        }
        return served.size() == 999 && refused + filesIn(downloads) == 999;
      },
      60))
      << served.size() << " served, " << controls.dump() << readFile(hostLogFile());
  EXPECT_NE(findControl(controls, "label", "quillbay's page tried to download "), nullptr);
  EXPECT_NE(findControl(controls, "push button", "Allow Downloads"), nullptr) << controls.dump();
  EXPECT_NE(findControl(controls, "push button", "Close"), nullptr) << controls.dump();
  // The click's own and the bound's 5; on a slow machine, 5 more for each 10 s the burst took.
  const double took = served.back() - served.front();
  EXPECT_GE(filesIn(downloads), 6u);
  EXPECT_LE(filesIn(downloads), 6u + 5 * static_cast<size_t>(took / 10)) << took << " s";
  EXPECT_EQ(countOf(readFile(hostLogFile()), "downloads refused: too many at once"), 1);

  windowControls(program, "Allow Downloads");
  ASSERT_TRUE(pumpUntil(
      [&] {
        return findControl(windowControls(program), "push button", "Allow Downloads") == nullptr;
      },
      20));
  keys(run_.window, {"Return"});
  const size_t before = filesIn(downloads);
  EXPECT_TRUE(pumpUntil([&] { return filesIn(downloads) == before + 999; }, 60))
      << filesIn(downloads) - before;
  EXPECT_EQ(countOf(readFile(hostLogFile()), "downloads refused: too many at once"), 1);
  quit();
}

}  // namespace
}  // namespace qb::test::desktop
