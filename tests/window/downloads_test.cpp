#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/window/window_fixture.h"
#include "window/downloads.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::TemporaryHome;
using test::WindowRun;

TEST(DownloadNames, SuggestedNamesAreReducedToOneSafeFileName) {
  struct Case {
    std::optional<std::string> suggested;
    const char* name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {std::nullopt, "download"},
      {"", "download"},
      {".bashrc", "download.bashrc"},
      {".", "download."},
      {"..", "download.."},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"/etc/passwd", "passwd"},
      {"a/b/", "b"},
      {"a/.hidden//", "download.hidden"},
      {"/", "-"},
      {"///", "-"},
      {"name with spaces.txt", "name with spaces.txt"},
      {"\xE6\x8A\xA5\xE5\x91\x8A.pdf", "\xE6\x8A\xA5\xE5\x91\x8A.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested.value_or("(none)"));
    EXPECT_EQ(safeDownloadName(c.suggested), c.name);
  }
}

TEST(DownloadNames, NamesSplitAtTheirLastDot) {
  struct Case {
    const char* name;
    const char* base;
    const char* extension;
  } cases[] = {
      {"report.pdf", "report", "pdf"},
      {"archive.tar.gz", "archive.tar", "gz"},
      {"README", "README", ""},
      {"download.bashrc", "download", "bashrc"},
      {".env", ".env", ""},
      {"notes.", "notes", ""},
      {"download..", "download.", ""},
      {"..", "..", ""},
      {"a.b c", "a", "b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileNameParts parts = splitPathExtension(c.name);
    EXPECT_EQ(parts.base, c.base);
    EXPECT_EQ(parts.extension, c.extension);
  }
}

TEST(DownloadNames, TakenNamesGetTheFirstFreeNumberedVariant) {
  struct Case {
    std::optional<std::string> suggested;
    std::set<std::string> taken;  // names in the folder
    const char* expected;
  } cases[] = {
      {"report.pdf", {}, "/d/report.pdf"},
      {"report.pdf", {"report.pdf"}, "/d/report 2.pdf"},
      {"report.pdf", {"report.pdf", "report 2.pdf"}, "/d/report 3.pdf"},
      {"report.pdf", {"report.pdf", "report 3.pdf"}, "/d/report 2.pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "/d/archive.tar 2.gz"},
      {"README", {"README"}, "/d/README 2"},
      {"", {"download"}, "/d/download 2"},
      {".bashrc", {}, "/d/download.bashrc"},
      {".bashrc", {"download.bashrc"}, "/d/download 2.bashrc"},
      {"notes.", {"notes."}, "/d/notes 2"},
      {"/", {"-"}, "/d/- 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested.value_or("(none)"));
    auto isTaken = [&](const std::string& path) {
      EXPECT_EQ(path.rfind("/d/", 0), 0u);
      return c.taken.count(path.substr(3)) > 0;
    };
    EXPECT_EQ(downloadDestination("/d", c.suggested, isTaken), c.expected);
  }
  EXPECT_EQ(downloadDestination("/d/", "a.txt", [](const std::string&) { return false; }),
            "/d/a.txt");
}

void makeFile(const fs::path& path) {
  std::ofstream(path) << "kept";
}

TEST(DownloadFolder, TheDesktopsOwnElseDownloadsInTheHomeFolder) {
  struct Case {
    std::optional<std::string> desktop;
    const char* folder;
  } cases[] = {
      {"/h/T\xC3\xA9l\xC3\xA9"
       "chargements",
       "/h/T\xC3\xA9l\xC3\xA9"
       "chargements"},
      {"/elsewhere/dl", "/elsewhere/dl"},
      {std::nullopt, "/h/Downloads"},
      {"", "/h/Downloads"},
      // A desktop that names the home folder itself has no download folder.
      {"/h", "/h/Downloads"},
      {"/h/", "/h/Downloads"},
      {"/h/.", "/h/Downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop.value_or("(none)"));
    EXPECT_EQ(downloadsFolder("/h", c.desktop), c.folder);
  }
  EXPECT_EQ(downloadsFolder("/h/", std::string("/h")), "/h/Downloads");
}

TEST(DownloadFolder, TheOneTheDesktopNamesIsMadeWithItsParentsWhenADownloadNeedsIt) {
  TemporaryHome home;
  fs::create_directories(home.path() + "/.config");
  std::ofstream(home.path() + "/.config/user-dirs.dirs")
      << "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Mes fichiers/T\xC3\xA9l\xC3\xA9"
         "chargements\"\n";
  WindowRun run;
  fs::path folder = fs::path(home.path()) / "Mes fichiers" /
                    "T\xC3\xA9l\xC3\xA9"
                    "chargements";
  EXPECT_EQ(run.controller->decideDownloadDestination("carnet.json"),
            (folder / "carnet.json").string());
  ASSERT_TRUE(fs::is_directory(folder));
  const mode_t mask = umask(0);
  umask(mask);
  for (const fs::path& made : {folder, folder.parent_path()}) {
    EXPECT_EQ(static_cast<mode_t>(fs::status(made).permissions()), 0755 & ~mask) << made;
  }
  EXPECT_FALSE(fs::exists(fs::path(home.path()) / "Downloads"));
}

TEST(Downloads, GoIntoTheHomeDownloadsFolderUnderNamesNothingElseHas) {
  TemporaryHome home;
  WindowRun run;
  fs::path downloads = fs::path(home.path()) / "Downloads";
  EXPECT_EQ(run.controller->decideDownloadDestination("x.txt"), (downloads / "x.txt").string());
  // Made when the first download needs it (a fresh account may have none).
  EXPECT_TRUE(fs::is_directory(downloads));

  fs::create_directory(downloads);
  makeFile(downloads / "report.pdf");
  fs::create_directory(downloads / "report 2.pdf");
  fs::create_symlink(downloads / "nowhere", downloads / "report 3.pdf");
  EXPECT_EQ(run.controller->decideDownloadDestination("report.pdf"),
            (downloads / "report 4.pdf").string());
  EXPECT_EQ(test::readFile((downloads / "report.pdf").string()), "kept");

  EXPECT_EQ(run.controller->decideDownloadDestination("../../escape.sh"),
            (downloads / "escape.sh").string());
}

TEST(Downloads, TwoDownloadsOfOneNameInOneRunGetDifferentNames) {
  TemporaryHome home;
  fs::path downloads = fs::path(home.path()) / "Downloads";
  fs::create_directory(downloads);
  std::string first;
  {
    WindowRun run;
    first = run.controller->decideDownloadDestination("data.csv");
    EXPECT_EQ(first, (downloads / "data.csv").string());
    EXPECT_EQ(run.controller->decideDownloadDestination("data.csv"),
              (downloads / "data 2.csv").string());
    EXPECT_EQ(run.controller->decideDownloadDestination("/tmp/data.csv"),
              (downloads / "data 3.csv").string());
  }
  // A later run starts afresh and only sees what exists.
  makeFile(first);
  WindowRun later;
  EXPECT_EQ(later.controller->decideDownloadDestination("data.csv"),
            (downloads / "data 2.csv").string());
}

// A download that can't be written says so once in the host log and gives its name back; the
// host's own cancel says nothing.
TEST(Downloads, AFailedDownloadIsLoggedAndFreesItsName) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  // A file where the folder should be: it can't be made, nothing can be written into it.
  fs::path downloads = fs::path(home.path()) / "Downloads";
  makeFile(downloads);
  run.web().simulateDownload("notebook.json", "http://127.0.0.1:8080/tok/notebook.json", "{}");
  std::vector<std::string> failures;
  for (const std::string& message : test::hostLogMessages()) {
    if (message.rfind("download failed: ", 0) == 0) failures.push_back(message);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("download failed: notebook.json: ", 0), 0u) << failures[0];
  EXPECT_GT(failures[0].size(), std::string("download failed: notebook.json: ").size());
  EXPECT_EQ(test::readFile(downloads.string()), "kept");

  fs::remove(downloads);
  run.web().simulateDownload("notebook.json", "http://127.0.0.1:8080/tok/notebook.json", "{}");
  EXPECT_EQ(test::readFile((downloads / "notebook.json").string()), "{}");

  // Cancelled by the host before it had a destination: the name it was never given, no line.
  platform::DownloadFailure cancelled;
  cancelled.url = "http://127.0.0.1:8080/tok/other.json";
  cancelled.message = "cancelled";
  cancelled.cancelledByHost = true;
  run.controller->downloadDidFail(cancelled);
  // Failed before a destination was decided: named after its address.
  platform::DownloadFailure early;
  early.url = "http://127.0.0.1:8080/tok/export.csv?x=1";
  early.message = "Connection reset";
  run.controller->downloadDidFail(early);
  failures.clear();
  for (const std::string& message : test::hostLogMessages()) {
    if (message.rfind("download failed: ", 0) == 0) failures.push_back(message);
  }
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1], "download failed: export.csv: Connection reset");
}

}  // namespace
}  // namespace qb
