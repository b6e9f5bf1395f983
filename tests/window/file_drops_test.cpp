// Files dropped on the server's page: which files the page gets, and who may fetch their bytes,
// through the headless view's drop and fetch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/window/window_fixture.h"
#include "window/file_drops.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using platform::DroppedItem;
using platform::DropPoint;
using platform::FileDrop;
using test::TemporaryHome;
using test::WindowRun;

// Default origin for both the drops and the fetches below. It is compared as a whole string: the
// same text with a slash at its end is refused.
const std::string kServerOrigin = "http://127.0.0.1:8080";

// The path goes into the address as it is, with no percent-encoding, so "link to data.csv" keeps
// its spaces there.
DroppedItem localItem(const std::string& path, const std::string& type = "") {
  return {"file://" + path, path, type};
}

// The defaults describe a drop that does hand over its files: on the document, from the server's
// origin, taken by the page. A test then changes just the one condition it is about.
FileDrop dropOn(std::vector<DroppedItem> items, DropPoint::Kind kind = DropPoint::Kind::Document,
                const std::string& origin = kServerOrigin) {
  FileDrop drop;
  drop.items = std::move(items);
  drop.point = {kind, origin};
  drop.accepted = true;
  return drop;
}

class FileDrops : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.controller->makeWindow();
    // The address has to be known first: before that a drop yields no files, as
    // TheLoadingPageGetsNoFiles shows.
    ASSERT_TRUE(run_.learnAddress());
    files_ = home_.path() + "/files";
    fs::create_directories(files_ + "/folder");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // test drops the file.
    std::ofstream(files_ + "/notes.txt") << "first file\n";
    std::ofstream(files_ + "/data.csv") << "a,b\n1,2\n";
    fs::create_symlink(files_ + "/data.csv", files_ + "/link to data.csv");
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait for
    // ever.
    mkfifo((files_ + "/pipe").c_str(), 0600);
  }

  // An origin of nullopt stands for a request that names none; leaving the argument out means the
  // server's own.
  std::optional<std::string> fetch(const std::string& url,
                                   const std::optional<std::string>& origin = kServerOrigin) {
    return run_.web().fetchDroppedFile(url, origin);
  }

  // Declared before run_, so the home exists when the run is constructed and outlives it.
  TemporaryHome home_;
  WindowRun run_;
  std::string files_;
};

TEST_F(FileDrops, LocalRegularFilesAreGivenInOrderWithTheirNamesTypesAndTimes) {
  const auto given = run_.web().simulateFileDrop(dropOn({
      localItem(files_ + "/notes.txt", "text/plain"),
      localItem(files_ + "/folder"),
      {"https://example.invalid/page.html", std::nullopt, "text/html"},
      {"sftp://host/notes.txt", std::nullopt, "text/plain"},
      localItem(files_ + "/missing.txt", "text/plain"),
      localItem(files_ + "/pipe"),
      localItem(files_ + "/link to data.csv", "text/csv"),
  }));
  // Seven items go in and two come out. The folder, the two remote addresses, the missing file and
  // the pipe drop out; the link counts as the regular file it leads to, yet keeps its own name.
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].name, "notes.txt");
  EXPECT_EQ(given[0].mimeType, "text/plain");
  EXPECT_EQ(given[1].name, "link to data.csv");
  EXPECT_EQ(given[1].mimeType, "text/csv");
  const auto written = fs::last_write_time(files_ + "/notes.txt");
  // Whole milliseconds since the Unix epoch, the fraction cut off: 1.2349 s gives 1234.
  EXPECT_EQ(given[0].lastModified, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::file_clock::to_sys(written).time_since_epoch())
                                       .count());
  // Each address is its own, and tells nothing of the file.
  const std::regex address("quillbay-drop://[0-9a-f]{32}");
  for (const auto& file : given) EXPECT_TRUE(std::regex_match(file.url, address)) << file.url;
  EXPECT_NE(given[0].url, given[1].url);

  EXPECT_EQ(fetch(given[0].url), "first file\n");
  EXPECT_EQ(fetch(given[1].url), "a,b\n1,2\n");
  // Once only.
  EXPECT_EQ(fetch(given[0].url), std::nullopt);
  EXPECT_EQ(fetch(given[1].url), std::nullopt);
}

TEST_F(FileDrops, OnlyTheServersOriginFetchesAndARefusedRequestSpendsNothing) {
  const auto given = run_.web().simulateFileDrop(dropOn({localItem(files_ + "/notes.txt")}));
  ASSERT_EQ(given.size(), 1u);
  // Each entry misses the server's origin in one way: absent, null, host name, port, scheme,
  // closing slash.
  for (const std::optional<std::string>& origin :
       {std::optional<std::string>(), std::optional<std::string>("null"),
        std::optional<std::string>("http://localhost:8080"),
        std::optional<std::string>("http://127.0.0.1:8081"),
        std::optional<std::string>("https://127.0.0.1:8080"),
        std::optional<std::string>("http://127.0.0.1:8080/")}) {
    SCOPED_TRACE(origin.value_or("(no Origin)"));
    EXPECT_EQ(fetch(given[0].url, origin), std::nullopt);
  }
  // One digit too many: a known address followed by more text must not match.
  EXPECT_EQ(fetch(given[0].url + "0"), std::nullopt);
  EXPECT_EQ(fetch("quillbay-drop://" + std::string(32, '0')), std::nullopt);
  // An address works once, so this success proves that none of the refusals above used it up.
  EXPECT_EQ(fetch(given[0].url), "first file\n");
}

TEST_F(FileDrops, NothingIsGivenWhereTheDropIsNotTheServerPagesOwn) {
  struct Case {
    const char* what;
    FileDrop drop;
  } cases[] = {
      {"a file input", dropOn({}, DropPoint::Kind::FileInput)},
      {"an inner frame of another origin", dropOn({}, DropPoint::Kind::OtherFrame, "")},
      {"a page of another origin", dropOn({}, DropPoint::Kind::Document, "http://localhost:8080")},
      {"nothing known under the pointer", dropOn({}, DropPoint::Kind::Unknown)},
      {"a drag the page did not take", dropOn({})},
  };
  // The index is that of the last row; a row added before it shifts the flag to the wrong case.
  cases[4].drop.accepted = false;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows are built without items. Without a real file here, each case would pass merely
    // because nothing was dropped.
    c.drop.items = {localItem(files_ + "/notes.txt")};
    EXPECT_TRUE(run_.web().simulateFileDrop(c.drop).empty());
  }
  EXPECT_TRUE(run_.web().droppedFiles().empty());
}

TEST(FileDropsBeforeTheServer, TheLoadingPageGetsNoFiles) {
  TemporaryHome home;
  WindowRun run;
  std::ofstream(home.path() + "/notes.txt") << "x";
  // The drop names the server's origin and is accepted, so only the address not yet learnt keeps
  // the file back.
  EXPECT_TRUE(
      run.controller->filesForDrop(dropOn({localItem(home.path() + "/notes.txt")})).empty());
}

TEST_F(FileDrops, AFileOverOneGibibyteIsLeftOutWithOneLogLine) {
  // Sparse: no disk is spent.
  std::ofstream(files_ + "/whole.bin").close();
  fs::resize_file(files_ + "/whole.bin", kMaxDroppedFileBytes);
  std::ofstream(files_ + "/huge.bin").close();
  // The limit is inclusive: whole.bin has exactly the limit and is given, one byte more is not.
  fs::resize_file(files_ + "/huge.bin", kMaxDroppedFileBytes + 1);
  // The large file comes first, to show that leaving it out does not end the drop.
  const auto given = run_.web().simulateFileDrop(
      dropOn({localItem(files_ + "/huge.bin"), localItem(files_ + "/whole.bin")}));
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].name, "whole.bin");
  const std::string log = test::hostLogText();
  EXPECT_NE(log.find("a dropped file was too large: huge.bin\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("whole.bin"), std::string::npos) << log;
}

TEST_F(FileDrops, ADropsUnfetchedAddressesAreForgottenSixteenDropsLater) {
  const auto first = run_.web().simulateFileDrop(dropOn({localItem(files_ + "/notes.txt")}));
  const auto second = run_.web().simulateFileDrop(dropOn({localItem(files_ + "/data.csv")}));
  // Starts at 2 because two drops are already made. With sixteen kept, the loop adds fifteen,
  // seventeen in all: the first is pushed out and the second is the oldest still held.
  for (unsigned i = 2; i <= kKeptDrops; ++i) {
    run_.web().simulateFileDrop(dropOn({localItem(files_ + "/notes.txt")}));
  }
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(fetch(first[0].url), std::nullopt);
  EXPECT_EQ(fetch(second[0].url), "a,b\n1,2\n");
}

}  // namespace
}  // namespace qb
