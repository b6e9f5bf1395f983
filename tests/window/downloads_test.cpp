/*
 * Checks how a suggested name becomes a path in the downloads folder, and how the controller
 * admits, saves, logs and shows downloads. The naming functions are called directly with tables of
 * cases, where a callback answers which names are taken. The other tests run the controller on the
 * headless platform and look at real files under a TemporaryHome, which is made before its
 * WindowRun. Steps within one test build on each other: names handed out, unfinished downloads,
 * log lines and the bar carry over from one expectation to the next, so their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host/utf8.h"
#include "tests/window/window_fixture.h"
#include "window/downloads.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::TemporaryHome;
using test::WindowRun;

// Only the last path component survives, with trailing slashes dropped first: "a/b/" gives "b". A
// leading dot gets "download" in front, so the file isn't hidden and ".." turns into the ordinary
// name "download.." instead of meaning the parent folder. A suggestion of nothing but slashes
// becomes "-".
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

// The dot itself goes into neither part. A dot at the very start doesn't split, so ".env" is all
// base, and ".." stays whole because only a dot stands before its last dot. "notes." and "README"
// both have an empty extension: the parts alone don't tell whether there was a dot.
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

// Numbers start at 2 and the first free one wins, even in a gap: with "report.pdf" and "report
// 3.pdf" taken, the answer is "report 2.pdf". The number goes before the last extension only,
// hence "archive.tar 2.gz". A name that ends in a dot loses it once numbered, as "notes 2" shows,
// because its extension is empty.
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
    // The callback is asked about whole paths, while the table holds bare names. The prefix check
    // backs the substr(3) below, which cuts off exactly "/d/".
    auto isTaken = [&](const std::string& path) {
      EXPECT_EQ(path.rfind("/d/", 0), 0u);
      return c.taken.count(path.substr(3)) > 0;
    };
    EXPECT_EQ(downloadDestination("/d", c.suggested, isTaken), c.expected);
  }
  // A folder given with a trailing slash must not lead to a doubled one in the result.
  EXPECT_EQ(downloadDestination("/d/", "a.txt", [](const std::string&) { return false; }),
            "/d/a.txt");
}

// The text is a marker: tests read it back to show that a file already there was not overwritten.
void makeFile(const fs::path& path) {
  std::ofstream(path) << "kept";
}

TEST(DownloadFolder, TheDesktopsOwnElseDownloadsInTheHomeFolder) {
  // The folder names are written as two literals because a hex escape takes in every hex digit
  // after it, and the "c" of "chargements" is one.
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
  // The desktop's folder is taken as it stands, even outside the home folder. The home folder
  // counts as itself in every spelling listed, so "/h/" and "/h/." fall back just as "/h" does;
  // comparing the plain strings would miss those two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop.value_or("(none)"));
    EXPECT_EQ(downloadsFolder("/h", c.desktop), c.folder);
  }
  // Here the extra slash is on the home folder's side: the two must still count as the same
  // folder.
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
  // Neither the folder nor its parent exists yet, so deciding the destination has to make two
  // levels.
  EXPECT_EQ(run.controller->decideDownloadDestination("carnet.json"),
            (folder / "carnet.json").string());
  ASSERT_TRUE(fs::is_directory(folder));
  // The mask can only be read by setting it, so it is put back at once; it belongs to the whole
  // process and would change the mode of files made later.
  const mode_t mask = umask(0);
  umask(mask);
  for (const fs::path& made : {folder, folder.parent_path()}) {
    // Parents get the same mode as the folder itself. With a mask of 022 that is 0755, with 077 it
    // is 0700.
    EXPECT_EQ(static_cast<mode_t>(fs::status(made).permissions()), 0755 & ~mask) << made;
  }
  // The fallback folder must not appear as a side effect when the desktop names another.
  EXPECT_FALSE(fs::exists(fs::path(home.path()) / "Downloads"));
}

TEST(Downloads, GoIntoTheHomeDownloadsFolderUnderNamesNothingElseHas) {
  TemporaryHome home;
  WindowRun run;
  fs::path downloads = fs::path(home.path()) / "Downloads";
  EXPECT_EQ(run.controller->decideDownloadDestination("x.txt"), (downloads / "x.txt").string());
  // Made when the first download needs it (a fresh account may have none).
  EXPECT_TRUE(fs::is_directory(downloads));

  // Does nothing if the folder is there, as it should be after the decision above; it lets the
  // following steps go on if that expectation failed.
  fs::create_directory(downloads);
  makeFile(downloads / "report.pdf");
  // A folder and a link to nothing take a name just as a file does. A check that follows links
  // would report the dangling "report 3.pdf" as free, and writing there would create the link's
  // target. With 1 to 3 gone, the next name is number 4.
  fs::create_directory(downloads / "report 2.pdf");
  fs::create_symlink(downloads / "nowhere", downloads / "report 3.pdf");
  EXPECT_EQ(run.controller->decideDownloadDestination("report.pdf"),
            (downloads / "report 4.pdf").string());
  EXPECT_EQ(test::readFile((downloads / "report.pdf").string()), "kept");

  // Joined as it stands, this suggestion would climb from Downloads to the folder above the home
  // folder.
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
    // Nothing is written between the decisions in this run, so the different names can only come
    // from the controller remembering what it has handed out.
    first = run.controller->decideDownloadDestination("data.csv");
    EXPECT_EQ(first, (downloads / "data.csv").string());
    EXPECT_EQ(run.controller->decideDownloadDestination("data.csv"),
              (downloads / "data 2.csv").string());
    // The suggested folder is dropped before names are compared, so this is a third "data.csv".
    EXPECT_EQ(run.controller->decideDownloadDestination("/tmp/data.csv"),
              (downloads / "data 3.csv").string());
  }
  // A later run starts afresh and only sees what exists.
  makeFile(first);
  // Only the first name was turned into a file. "data 2.csv" and "data 3.csv" were handed out but
  // never written, so the new run finds number 2 free again.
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
  // A failed attempt must give one line, not one for the folder and another for the write.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("download failed: notebook.json: ", 0), 0u) << failures[0];
  // Some reason has to follow the name, but its wording is left open.
  EXPECT_GT(failures[0].size(), std::string("download failed: notebook.json: ").size());
  EXPECT_EQ(test::readFile(downloads.string()), "kept");

  // With the obstacle gone, the same suggestion gets its plain name. Had the failed attempt kept
  // it, this would be "notebook 2.json".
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
  // The log still holds the notebook.json failure from above, so two lines mean that one and the
  // early failure; the cancelled download added none.
  ASSERT_EQ(failures.size(), 2u);
  // The name is the last component of the address without its query.
  EXPECT_EQ(failures[1], "download failed: export.csv: Connection reset");
}

// The engine writes NAME.wkdownload first: that name must be free too, and the pair must fit a
// file name.
TEST(DownloadNames, TheTemporaryNameIsPartOfTheNameAndBothFit) {
  const std::string e = "\xC3\xA9";        // 2 bytes
  const std::string han = "\xE6\x8A\xA5";  // 3 bytes
  // Lengths in the cases below count bytes, not characters: repeat(e, 120) is 240 bytes.
  auto repeat = [](const std::string& text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  // The suffix has 11 bytes, so 244 of the 255 are left for the name. With ".txt" the base gets
  // 240: 240 + 4 + 11 = 255. Whole characters must fit in that: 120 of two bytes, or 80 of three.
  // After a leading "a" 239 bytes remain, so 119 two-byte characters fit and one byte goes unused.
  struct Case {
    std::string suggested;
    // A taken temporary name blocks the name it belongs to: "README 2.wkdownload" rules out
    // "README 2", so the answer is "README 3".
    std::set<std::string> taken;  // names in the folder
    // The number comes out of the same 244 bytes: " 2" takes two, leaving 238 for the base beside
    // ".txt". When the extension is what is too long, the base keeps its first character: "a."
    // leaves 242 bytes for the extension, and a two-byte base with " 2." leaves 239.
    std::string expected;
  } cases[] = {
      {"report.pdf", {"report.pdf.wkdownload"}, "report 2.pdf"},
      {"report.pdf", {"report.pdf.wkdownload", "report 2.pdf"}, "report 3.pdf"},
      {"README", {"README 2.wkdownload", "README"}, "README 3"},
      // 255 bytes: cut before the extension so that the temporary name has 255.
      {repeat("a", 251) + ".txt", {}, repeat("a", 240) + ".txt"},
      {repeat("a", 244), {}, repeat("a", 244)},
      {repeat("a", 245), {}, repeat("a", 244)},
      // Never inside a character.
      {repeat(e, 130) + ".txt", {}, repeat(e, 120) + ".txt"},
      {"a" + repeat(e, 130) + ".txt", {}, "a" + repeat(e, 119) + ".txt"},
      {repeat(han, 90) + ".pdf", {}, repeat(han, 80) + ".pdf"},
      // Numbered variants keep fitting.
      {repeat("a", 240) + ".txt", {repeat("a", 240) + ".txt"}, repeat("a", 238) + " 2.txt"},
      {repeat(e, 120) + ".txt", {repeat(e, 120) + ".txt"}, repeat(e, 119) + " 2.txt"},
      // An extension that alone would not fit is cut too, after the base's first character.
      {"a." + repeat("x", 300), {}, "a." + repeat("x", 242)},
      {"a." + repeat(e, 150), {}, "a." + repeat(e, 121)},
      {e + "." + repeat("x", 300), {e + "." + repeat("x", 241)}, e + " 2." + repeat("x", 239)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested.substr(0, 20) + " (" + std::to_string(c.suggested.size()) + ")");
    auto isTaken = [&](const std::string& path) { return c.taken.count(path.substr(3)) > 0; };
    const std::string path = downloadDestination("/d", c.suggested, isTaken);
    EXPECT_EQ(path, "/d/" + c.expected);
    // Checks the bound on the result itself, apart from the expected text; the 3 is the length of
    // "/d/".
    EXPECT_LE(path.size() - 3 + std::string(kDownloadTemporarySuffix).size(), kFileNameLimit);
    // A cut inside a character would leave a broken sequence at the end of the base or the
    // extension.
    EXPECT_TRUE(isValidUtf8(path));
  }
}

TEST(Downloads, ALinkAtTheTemporaryNameAndNamesHandedOutTakeTheName) {
  TemporaryHome home;
  fs::path downloads = fs::path(home.path()) / "Downloads";
  fs::create_directory(downloads);
  const fs::path target = fs::path(home.path()) / "elsewhere.txt";
  makeFile(target);
  // The download is first written under the temporary name. Written through this link, its bytes
  // would land in elsewhere.txt, so the whole name counts as taken and number 2 is used.
  fs::create_symlink(target, downloads / "linked.txt.wkdownload");
  // The same with a link to nothing, which a check that follows links would miss.
  fs::create_symlink(downloads / "nowhere", downloads / "dangling.txt.wkdownload");
  WindowRun run;
  run.controller->makeWindow();
  run.web().simulateDownload("linked.txt", "http://127.0.0.1:8080/tok/linked.txt", "new");
  EXPECT_EQ(test::readFile((downloads / "linked 2.txt").string()), "new");
  EXPECT_EQ(test::readFile(target.string()), "kept");
  EXPECT_EQ(run.controller->decideDownloadDestination("dangling.txt"),
            (downloads / "dangling 2.txt").string());
  // One download's temporary name is another's name, either way round.
  EXPECT_EQ(run.controller->decideDownloadDestination("victim.txt.wkdownload"),
            (downloads / "victim.txt.wkdownload").string());
  // No file named victim.txt exists and the name wasn't handed out, but its temporary name is the
  // one just given to the download above.
  EXPECT_EQ(run.controller->decideDownloadDestination("victim.txt"),
            (downloads / "victim 2.txt").string());
  EXPECT_EQ(run.controller->decideDownloadDestination("spare.txt"),
            (downloads / "spare.txt").string());
  // The other way round: this suggestion is the temporary name of spare.txt. Its last extension is
  // "wkdownload", so the number goes in front of that.
  EXPECT_EQ(run.controller->decideDownloadDestination("spare.txt.wkdownload"),
            (downloads / "spare.txt 2.wkdownload").string());
}

TEST(Downloads, ADownloadThatCantFitFailsAtOnce) {
  TemporaryHome home;
  fs::path downloads = fs::path(home.path()) / "Downloads";
  WindowRun run;
  run.controller->makeWindow();
  run.learnAddress();
  using Download = platform::headless::HeadlessWebView::SimulatedDownload;
  // Exactly enough is enough: a 20-byte file is admitted with 20 bytes free. The last flag of the
  // download leaves it unfinished with half its bytes written, so that it still counts against the
  // space below.
  run.platform.setFreeSpace(std::uint64_t{20});
  run.web().simulateDownload(Download{"running.bin", std::string(test::kServerURL) + "a",
                                      std::string(20, 'r'), true, true, true});
  EXPECT_EQ(run.controller->runningDownloads(), 1u);
  // It has 10 bytes still to write.
  run.platform.setFreeSpace(std::uint64_t{16});
  // Of the 16 bytes free, 10 are spoken for by the running download, which leaves 6. These 7 would
  // fit if the free space alone were compared.
  run.web().simulateDownload(Download{"big.bin", std::string(test::kServerURL) + "b",
                                      std::string(7, 'b'), true, true, false});
  // A refusal must leave neither the final file nor a temporary one.
  EXPECT_FALSE(fs::exists(downloads / "big.bin"));
  EXPECT_FALSE(fs::exists(downloads / "big.bin.wkdownload"));
  // No length, nothing to check; one that fits beside the running one.
  run.web().simulateDownload(Download{"unknown.bin", std::string(test::kServerURL) + "c",
                                      std::string(7, 'u'), true, false, false});
  // Exactly the 6 bytes that are left. The 7 bytes of unknown.bin take nothing away, since the
  // platform's reading is still the 16 set above.
  run.web().simulateDownload(Download{"small.bin", std::string(test::kServerURL) + "d",
                                      std::string(6, 's'), true, true, false});
  EXPECT_EQ(test::readFile((downloads / "unknown.bin").string()), std::string(7, 'u'));
  EXPECT_EQ(test::readFile((downloads / "small.bin").string()), std::string(6, 's'));
  std::vector<std::string> failures;
  for (const std::string& message : test::hostLogMessages()) {
    if (message.rfind("download failed: ", 0) == 0) failures.push_back(message);
  }
  // Comparing the whole list also shows that the other three downloads logged no failure.
  EXPECT_EQ(failures, std::vector<std::string>{"download failed: big.bin: not enough free space"});
  // A reading that can't be made checks nothing.
  run.platform.setFreeSpace(std::optional<std::uint64_t>());
  // The same download as the refused one, now saved under its plain name: the space was the only
  // obstacle, and the refusal kept no hold on the name.
  run.web().simulateDownload(Download{"big.bin", std::string(test::kServerURL) + "b",
                                      std::string(7, 'b'), true, true, false});
  EXPECT_EQ(test::readFile((downloads / "big.bin").string()), std::string(7, 'b'));
}

// Counts whole lines that are equal, so a message expected once per burst or per page load shows
// up as 2 if it is repeated.
long logged(const std::string& line) {
  auto messages = test::hostLogMessages();
  return std::count(messages.begin(), messages.end(), line);
}

TEST(DownloadAdmission, TheServerAndThePersonSaveFilesWithinTheBound) {
  TemporaryHome home;
  fs::path downloads = fs::path(home.path()) / "Downloads";
  WindowRun run;
  run.step = std::chrono::milliseconds(100);
  run.controller->makeWindow();
  run.learnAddress();
  using Download = platform::headless::HeadlessWebView::SimulatedDownload;
  int made = 0;
  // Each call uses a new file name, so the file's existence tells whether this very download was
  // saved, whatever earlier calls left in the folder.
  auto download = [&](const std::string& url, bool byThePerson) {
    const std::string name = "f" + std::to_string(++made) + ".txt";
    run.web().simulateDownload(Download{name, url, "x", byThePerson, true, false});
    return fs::exists(downloads / name);
  };
  struct Case {
    std::string url;
    bool byThePerson;
    bool saved;
  } cases[] = {
      {"http://127.0.0.1:8080/tok/files/a.json", false, true},
      {"http://127.0.0.1:8080/elsewhere", false, true},
      {"blob:http://127.0.0.1:8080/5f0c-11", false, true},
      {"http://127.0.0.2:8080/tok/a.json", false, false},
      {"http://127.0.0.1:8081/tok/a.json", false, false},
      {"https://127.0.0.1:8080/tok/a.json", false, false},
      {"blob:http://127.0.0.2:9000/5f0c-12", false, false},
      {"data:text/plain,hello", false, false},
      {"http://127.0.0.2:8080/again", false, false},
      // The person's own action saves from anywhere, and is not counted in the bound.
      {"http://127.0.0.2:8080/tok/a.json", true, true},
      {"data:text/plain,hello", true, true},
      {"https://outside.invalid/paper.pdf", true, true},
  };
  // Scheme, host and port must all match the server's, while the path is free: "/elsewhere" is
  // saved. A blob address is judged by the origin written inside it. The three saved here without
  // the person's action also use up places in the bound tested below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.byThePerson ? " (the person's)" : ""));
    EXPECT_EQ(download(c.url, c.byThePerson), c.saved);
  }
  // Once per origin in a page load, "data:" for data addresses.
  std::vector<std::string> refusals;
  for (const std::string& message : test::hostLogMessages()) {
    if (message.rfind("downloads ", 0) == 0) refusals.push_back(message);
  }
  EXPECT_EQ(refusals, (std::vector<std::string>{
                          "downloads from http://127.0.0.2:8080 refused",
                          "downloads from http://127.0.0.1:8081 refused",
                          "downloads from https://127.0.0.1:8080 refused",
                          "downloads from http://127.0.0.2:9000 refused",
                          "downloads from data: refused",
                      }));
  // A refusal because of the origin only goes to the log; the bar is for downloads over the bound.
  EXPECT_FALSE(run.window().downloadsRefusedBar());

  // Three of the server's in this 10 s already: two more, then the bar counts the refused.
  EXPECT_TRUE(download("http://127.0.0.1:8080/tok/4", false));
  EXPECT_TRUE(download("http://127.0.0.1:8080/tok/5", false));
  // The bound is five in 10 s: three from the table and the two above fill it, so the sixth and
  // seventh are refused.
  EXPECT_FALSE(download("http://127.0.0.1:8080/tok/6", false));
  EXPECT_FALSE(download("http://127.0.0.1:8080/tok/7", false));
  // The person's own download passes while the bound is full, and the message below still counts
  // only the 2 refused.
  EXPECT_TRUE(download("http://127.0.0.1:8080/tok/mine", true));
  ASSERT_TRUE(run.window().downloadsRefusedBar());
  EXPECT_EQ(run.window().downloadsRefusedBar()->message,
            "quillbay's page tried to download 2 more files. They were not saved.");
  EXPECT_EQ(run.window().downloadsRefusedBar()->buttons.at(0).title, "Allow Downloads");
  EXPECT_TRUE(run.window().downloadsRefusedBar()->closable);
  // Two refusals in one burst share one line.
  EXPECT_EQ(logged("downloads refused: too many at once"), 1);
  // 10 s on, the window has room again.
  run.now += std::chrono::seconds(10);
  EXPECT_TRUE(download("http://127.0.0.1:8080/tok/8", false));

  // "Allow Downloads": every one of the page's until it next loads.
  for (int i = 0; i < 5; ++i) download("http://127.0.0.1:8080/tok/fill", false);
  // Number 8 took one of the five places, so the last of the five downloads in the loop was
  // refused.
  ASSERT_TRUE(run.window().downloadsRefusedBar());
  ASSERT_TRUE(run.window().pressDownloadsRefusedBar(0));
  EXPECT_FALSE(run.window().downloadsRefusedBar());
  // Eight in a row, more than the bound would let through even from empty.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(download("http://127.0.0.1:8080/tok/allowed", false));
  // The leave lifts the bound only, not the rule on origins.
  EXPECT_FALSE(download("http://127.0.0.2:8080/tok/a.json", false));
  // The page's own script loading another page does not end the leave; a load does, and the
  // origins are logged afresh.
  run.controller->mainFrameCommitted(std::string(test::kServerURL) + "other", true);
  EXPECT_TRUE(download("http://127.0.0.1:8080/tok/allowed", false));
  run.controller->mainFrameCommitted(test::kServerURL, false);
  // Moves the downloads made so far out of the 10 s, so that exactly five fit again.
  run.now += std::chrono::seconds(10);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(download("http://127.0.0.1:8080/tok/new", false));
  EXPECT_FALSE(download("http://127.0.0.1:8080/tok/new", false));
  EXPECT_FALSE(download("http://127.0.0.2:8080/tok/a.json", false));
  // One line from the table and one from the refusal after the new load. The refusal while the
  // leave held added none, as it fell in the same page load as the first.
  EXPECT_EQ(logged("downloads from http://127.0.0.2:8080 refused"), 2);
  // The second burst came while the first one's bar still showed.
  EXPECT_EQ(logged("downloads refused: too many at once"), 2);
  // Its close button: gone, and the next burst is a new one.
  ASSERT_TRUE(run.window().pressDownloadsRefusedBar(1));
  EXPECT_FALSE(run.window().downloadsRefusedBar());
}

// The downloads bar: what runs, then what ended, and what its buttons do.
TEST(DownloadsBar, ShowsWhatRunsAndWhatEnded) {
  TemporaryHome home;
  const std::string downloads = home.path() + "/Downloads";
  // Short, so that the test needn't wait long for an ended row to go; the pauses of 0.6 s below
  // are twice this time.
  WindowRun run([](HostSettings& settings) { settings.downloadEndedShown = 0.3; });
  run.controller->makeWindow();
  run.learnAddress();
  using Download = platform::headless::HeadlessWebView::SimulatedDownload;
  using Kind = platform::DownloadsBarEvent::Kind;
  const std::string base = test::kServerURL;
  // Left running halfway: 1500 of 3000 bytes, which the bar shows as "1.5 kB of 3.0 kB" and a
  // progress of 0.5.
  const auto id = run.web().simulateDownload(
      Download{"notes.txt", base + "notes.txt", std::string(3000, 'n'), true, true, true});
  ASSERT_TRUE(run.window().downloadsBar());
  // A copy of the bar at this moment, so it has to be read again after each step that changes the
  // downloads.
  auto bar = *run.window().downloadsBar();
  ASSERT_EQ(bar.rows.size(), 1u);
  EXPECT_EQ(bar.rows[0].text, "notes.txt");
  EXPECT_TRUE(bar.rows[0].running);
  EXPECT_EQ(bar.rows[0].sizes, "1.5 kB of 3.0 kB");
  EXPECT_EQ(bar.rows[0].progress, 0.5);
  EXPECT_EQ(bar.rows[0].buttons, (std::vector<platform::AlertButton>{{"Cancel", ""}}));
  EXPECT_FALSE(bar.ended);

  // Several: their count and joint progress, unknown while any whole is.
  const auto second = run.web().simulateDownload(
      Download{"data.bin", base + "data.bin", std::string(1000, 'd'), true, false, true});
  bar = *run.window().downloadsBar();
  ASSERT_EQ(bar.rows.size(), 1u);
  EXPECT_EQ(bar.rows[0].text, "2 downloads");
  // data.bin was started without a length, which makes the joint progress unknown although that of
  // notes.txt is known.
  EXPECT_EQ(bar.rows[0].progress, std::nullopt);
  EXPECT_TRUE(bar.rows[0].buttons.empty());
  run.web().finishDownload(second);
  bar = *run.window().downloadsBar();
  // The running download keeps the first row and the ended one comes after it; the events below
  // address rows by this order.
  ASSERT_EQ(bar.rows.size(), 2u);
  EXPECT_EQ(bar.rows[0].text, "notes.txt");
  EXPECT_EQ(bar.rows[1].text, "data.bin downloaded");
  EXPECT_EQ(bar.rows[1].buttons,
            (std::vector<platform::AlertButton>{{"Open", ""}, {"Show in Folder", ""}}));
  EXPECT_TRUE(bar.rows[1].closable);
  EXPECT_TRUE(bar.ended);
  // The event gives the row, then the button: row 1 is data.bin, with "Open" at 0 and "Show in
  // Folder" at 1.
  ASSERT_TRUE(run.window().actOnDownloadsBar({Kind::Pressed, 1, 0}));
  ASSERT_TRUE(run.window().actOnDownloadsBar({Kind::Pressed, 1, 1}));
  EXPECT_EQ(run.platform.openedFiles(), std::vector<std::string>{downloads + "/data.bin"});
  EXPECT_EQ(run.platform.filesShownInFolder(), std::vector<std::string>{downloads + "/data.bin"});

  // Cancel: it goes without a trace; the ended one goes by itself.
  ASSERT_TRUE(run.window().actOnDownloadsBar({Kind::Pressed, 0, 0}));
  EXPECT_EQ(run.controller->runningDownloads(), 0u);
  // Cancelling also removes the partly written temporary file.
  EXPECT_FALSE(fs::exists(downloads + "/notes.txt.wkdownload"));
  (void)id;
  // The 5 is only the longest wait; the row of data.bin should go after about 0.3 s.
  ASSERT_TRUE(run.platform.runUntil([&] { return !run.window().downloadsBar(); }, 5));

  // Held (pointer or focus): it stays; let go, its time starts again.
  run.web().simulateDownload(Download{"a.txt", base + "a.txt", "a", true, true, false});
  ASSERT_TRUE(run.window().actOnDownloadsBar({Kind::Held}));
  // Past its time: shows that a held bar stays.
  run.platform.runFor(0.6);
  ASSERT_TRUE(run.window().downloadsBar());
  ASSERT_TRUE(run.window().actOnDownloadsBar({Kind::Released}));
  ASSERT_TRUE(run.platform.runUntil([&] { return !run.window().downloadsBar(); }, 5));

  // A program is never offered to open; a failure stays until closed, and Escape closes it.
  run.web().simulateDownload(
      Download{"tool.desktop", base + "t", "[Desktop Entry]\n", true, true, false});
  EXPECT_EQ(run.window().downloadsBar()->rows.at(0).buttons,
            (std::vector<platform::AlertButton>{{"Show in Folder", ""}}));
  ASSERT_TRUE(run.window().actOnDownloadsBar({Kind::Closed, 0}));
  EXPECT_FALSE(run.window().downloadsBar());
  // A plain file where the folder was means that nothing can be written there, so the next
  // download must fail.
  fs::rename(downloads, home.path() + "/moved");
  std::ofstream(downloads) << "in the way";
  run.web().simulateDownload(Download{"b.txt", base + "b.txt", "b", true, true, false});
  ASSERT_TRUE(run.window().downloadsBar());
  // Only the start and the full stop are checked, because the reason in between is left open.
  const std::string failed = run.window().downloadsBar()->rows.at(0).text;
  EXPECT_EQ(failed.rfind("b.txt couldn't be downloaded: ", 0), 0u) << failed;
  EXPECT_EQ(failed.back(), '.');
  run.platform.runFor(0.6);  // past a success's time: a failure stays
  ASSERT_TRUE(run.window().downloadsBar());
  ASSERT_TRUE(run.window().actOnDownloadsBar({Kind::Escape}));
  EXPECT_FALSE(run.window().downloadsBar());
}

// The window in the background: the end is said on the desktop too.
TEST(DownloadsBar, AnEndAwayFromTheWindowIsANotification) {
  TemporaryHome home;
  WindowRun run;
  run.controller->makeWindow();
  run.learnAddress();
  using Download = platform::headless::HeadlessWebView::SimulatedDownload;
  run.web().simulateDownload(
      Download{"seen.txt", std::string(test::kServerURL) + "s", "s", true, true, false});
  // While the window is the key window, the bar alone tells of the end.
  EXPECT_TRUE(run.platform.notificationHistory().empty());
  run.window().setKeyWindow(false);
  run.web().simulateDownload(
      Download{"away.txt", std::string(test::kServerURL) + "a", "a", true, true, false});
  ASSERT_EQ(run.platform.notificationHistory().size(), 1u);
  const auto& shown = run.platform.notificationHistory()[0];
  EXPECT_EQ(shown.title, "away.txt downloaded");
  ASSERT_EQ(shown.buttons.size(), 1u);
  EXPECT_EQ(shown.buttons[0].title, "Show in Folder");
  ASSERT_TRUE(run.platform.activateNotification(shown.id, shown.buttons[0].action));
  // The click may take effect only after the event loop has run, so the test waits for it.
  ASSERT_TRUE(run.platform.runUntil([&] { return !run.platform.filesShownInFolder().empty(); }, 5));
  EXPECT_EQ(run.platform.filesShownInFolder()[0], home.path() + "/Downloads/away.txt");
  // A failure's says why, with no folder to show.
  run.web().simulateDownload(
      Download{"gone.txt", std::string(test::kServerURL) + "g", "", true, false, false});
  // Swaps the folder for a plain file, so the next download has nowhere to go.
  fs::remove_all(home.path() + "/Downloads");
  std::ofstream(home.path() + "/Downloads") << "in the way";
  run.web().simulateDownload(
      Download{"lost.txt", std::string(test::kServerURL) + "l", "l", true, true, false});
  // Takes the newest entry, as the history also holds the notifications of earlier downloads.
  const auto& failed = run.platform.notificationHistory().back();
  EXPECT_EQ(failed.title, "lost.txt couldn't be downloaded");
  EXPECT_TRUE(failed.buttons.empty());
}

}  // namespace
}  // namespace qb
