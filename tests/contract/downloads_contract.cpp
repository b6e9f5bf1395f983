// Downloads: asked for before anything of them is written, written where the delegate says,
// and each ended once: finished, failed, or cancelled by the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/contract/page_driver.h"
#include "tests/support/test_home.h"
#include "window/downloads.h"

namespace qb::test::contract {
namespace {

namespace fs = std::filesystem;
using platform::DownloadId;

// The folder's entries by name.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets the tests compare whole lists. A space
  // sorts before a dot, so "report 2.txt" comes ahead of "report.txt".
  std::ranges::sort(names);
  return names;
}

// Saves attachments into `folder` under a free name, as the controller does, and records what
// each event saw.
class DownloadDelegate : public ContractDelegate {
 public:
  std::string folder;
  // The two switches let a test refuse at either step: admit at the first question,
  // giveDestination at the second.
  bool admit = true;
  bool giveDestination = true;
  std::vector<platform::DownloadStart> starts;
  // Runs parallel to starts: entry i is what the folder held when download i was asked for.
  std::vector<std::vector<std::string>> folderAtStart;
  std::vector<platform::DownloadResponse> responses;
  std::vector<std::string> destinations;
  struct Progress {
    DownloadId id;
    std::uint64_t received;
    std::optional<std::uint64_t> total;
  };
  std::vector<Progress> progress;
  std::vector<DownloadId> finished;

  platform::NavigationResponsePolicy decidePolicyForNavigationResponse(
      const platform::NavigationResponse& response) override {
    return isAttachment(response.contentDisposition) ? platform::NavigationResponsePolicy::Download
                                                     : platform::NavigationResponsePolicy::Allow;
  }
  bool downloadShouldStart(const platform::DownloadStart& start) override {
    events.push_back("download start");
    starts.push_back(start);
    // Listed while the platform still waits for the answer, so anything written too early shows up
    // here.
    folderAtStart.push_back(entries(folder));
    return admit;
  }
  std::string decideDownloadDestination(const platform::DownloadResponse& response) override {
    // Called for its recording of "download destination"; the path it returns is dropped in favour
    // of the one chosen below.
    ContractDelegate::decideDownloadDestination(response);
    responses.push_back(response);
    // The response has been recorded by now, but destinations gets no entry, so the two lists can
    // differ in length.
    if (!giveDestination) return "";
    // pathEntryExists is what makes the name free: with report.txt already in the folder the
    // result is "report 2.txt".
    destinations.push_back(downloadDestination(folder, response.suggested, pathEntryExists));
    return destinations.back();
  }
  void downloadProgressed(DownloadId id, std::uint64_t received,
                          std::optional<std::uint64_t> total) override {
    progress.push_back({id, received, total});
  }
  void downloadDidFinish(DownloadId id) override {
    ContractDelegate::downloadDidFinish(id);
    finished.push_back(id);
  }
};

// A fresh home with a Downloads folder for the delegate to save into, and the page that starts
// the downloads.
struct DownloadRun {
  // Home and delegate belong to the run object and not to the scenario, so the folder is still
  // there until the whole run has ended.
  TemporaryHome home;
  std::shared_ptr<DownloadDelegate> delegate = std::make_shared<DownloadDelegate>();
  DownloadRun() {
    delegate->folder = home.path() + "/Downloads";
    fs::create_directories(delegate->folder);
  }
  void play(const std::function<void(Stage&, PageDriver&)>& scenario) {
    // Qualified, because inside this class the plain name would find this method.
    contract::play(delegate, [&](platform::Platform& platform) {
      Stage stage = showPage(platform, *delegate, "<!doctype html><title>downloads</title>");
      auto page = PageDriver::make(stage);
      const std::string index = page->url("/index.html");
      // The first page is only there to get a view for the driver. The index page is loaded next,
      // so that downloads start from a page at the driver's own address.
      stage.view->loadURL(index);
      // On failure this returns before the scenario is called, and the outer play() then reports
      // that it did not run through.
      ASSERT_TRUE(serveUntil([&] { return page->location() == index; }, 20));
      scenario(stage, *page);
    });
  }
};

// Contract: Delegate::downloadShouldStart, Delegate::decideDownloadDestination,
// Delegate::downloadDidFinish
TEST(Downloads, AskedBeforeAnythingIsWrittenTheyLandWhereTheDelegateSaysBesideWhatWasThere) {
  DownloadRun run;
  auto& delegate = run.delegate;
  const std::string existing = delegate->folder + "/report.txt";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the download starts.
  std::ofstream(existing) << "keep me\n";
  run.play([&](Stage&, PageDriver& page) {
    page.download("/files/report.txt");
    ASSERT_TRUE(serveUntil([&] { return delegate->count("download finished") == 1; }, 20));
    // Counts back from the end, where "download finished" is last. Events from loading the pages
    // come earlier and do not matter.
    EXPECT_EQ(delegate->events.end()[-3], "download start");
    EXPECT_EQ(delegate->events.end()[-2], "download destination");
    ASSERT_EQ(delegate->starts.size(), 1u);
    EXPECT_EQ(delegate->starts[0].url, page.url("/files/report.txt"));
    // Only the file put there beforehand may be listed; a partial file under any other name would
    // fail.
    EXPECT_EQ(delegate->folderAtStart[0], std::vector<std::string>{"report.txt"})
        << "something was written before the download was allowed";
    ASSERT_EQ(delegate->responses.size(), 1u);
    EXPECT_EQ(delegate->responses[0].id, delegate->starts[0].id);
    EXPECT_EQ(delegate->responses[0].suggested, "report.txt");
    // The length of "fresh download" and its newline: 14 + 1 bytes.
    EXPECT_EQ(delegate->responses[0].length, 15u);
    EXPECT_EQ(delegate->finished, std::vector<DownloadId>{delegate->starts[0].id});
    // A free name beside the file already there, which stays as it was.
    ASSERT_EQ(delegate->destinations.size(), 1u);
    EXPECT_EQ(delegate->destinations[0], delegate->folder + "/report 2.txt");
    EXPECT_EQ(readFile(delegate->folder + "/report 2.txt"), "fresh download\n");
    EXPECT_EQ(readFile(existing), "keep me\n");
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_TRUE(delegate->downloadFailures.empty());
    EXPECT_EQ(entries(delegate->folder), (std::vector<std::string>{"report 2.txt", "report.txt"}));
  });
}

// Contract: Delegate::downloadShouldStart, Delegate::decideDownloadDestination,
// Delegate::downloadDidFail
TEST(Downloads, ARefusedOneWritesNothingAndAnEmptyDestinationIsTheHostsOwnCancel) {
  DownloadRun run;
  auto& delegate = run.delegate;
  run.play([&](Stage&, PageDriver& page) {
    // The refused part goes first, while both recordings are empty, so its single start is entry 0
    // and the next download's is entry 1.
    delegate->admit = false;
    page.download("/files/report.txt");
    ASSERT_TRUE(serveUntil([&] { return delegate->starts.size() == 1; }, 20));
    // Shows that a refused download goes no further: no other event within the time.
    serveFor(0.5);
    // A refusal is not a failure either: no destination is asked for, and "download start" stays
    // the last event.
    EXPECT_EQ(delegate->events.back(), "download start");
    EXPECT_TRUE(delegate->responses.empty());
    EXPECT_TRUE(entries(delegate->folder).empty());

    delegate->admit = true;
    delegate->giveDestination = false;
    page.download("/files/report.txt");
    ASSERT_TRUE(serveUntil([&] { return delegate->downloadFailures.size() == 1; }, 20));
    const platform::DownloadFailure& failure = delegate->downloadFailures[0];
    ASSERT_EQ(delegate->starts.size(), 2u);
    EXPECT_NE(delegate->starts[1].id, delegate->starts[0].id) << "an id is never reused";
    EXPECT_EQ(failure.id, delegate->starts[1].id);
    EXPECT_TRUE(failure.cancelledByHost);
    // Empty because no destination was ever given; the cancelled download in the next test reports
    // its path.
    EXPECT_EQ(failure.destination, "");
    EXPECT_EQ(failure.url, page.url("/files/report.txt"));
    EXPECT_EQ(delegate->count("download finished"), 0);
    EXPECT_TRUE(entries(delegate->folder).empty());
  });
}

// Contract: WebView::cancelDownload, Delegate::downloadProgressed, Delegate::downloadDidFail
TEST(Downloads, CancelDownloadEndsARunningOneAsTheHostsCancelAndWhatItWroteGoes) {
  DownloadRun run;
  auto& delegate = run.delegate;
  run.play([&](Stage& stage, PageDriver& page) {
    page.download("/held/big.bin");
    // The first progress event proves that the download is running, which is the state that the
    // cancel below needs.
    ASSERT_TRUE(serveUntil([&] { return !delegate->progress.empty(); }, 20));
    const DownloadId id = delegate->starts.at(0).id;
    EXPECT_EQ(delegate->progress[0].id, id);
    EXPECT_GT(delegate->progress.back().received, 0u);
    // Fewer bytes than the full size: the download cannot be complete yet, so the cancel meets a
    // running one.
    EXPECT_LT(delegate->progress.back().received, PageDriver::kHeldSize);
    EXPECT_EQ(delegate->progress.back().total, PageDriver::kHeldSize);
    EXPECT_TRUE(delegate->downloadFailures.empty());

    stage.view->cancelDownload(id);
    ASSERT_TRUE(serveUntil([&] { return delegate->downloadFailures.size() == 1; }, 20));
    const platform::DownloadFailure& failure = delegate->downloadFailures[0];
    EXPECT_EQ(failure.id, id);
    EXPECT_TRUE(failure.cancelledByHost);
    // The path is still reported, although the file written there has to disappear.
    EXPECT_EQ(failure.destination, delegate->folder + "/big.bin");
    EXPECT_EQ(failure.url, page.url("/held/big.bin"));
    // Served separately, because the failure may be reported before the file has been removed.
    EXPECT_TRUE(serveUntil([&] { return entries(delegate->folder).empty(); }, 10))
        << "left: " << entries(delegate->folder).size();
    // An ended download is cancelled no more: nothing within the time.
    stage.view->cancelDownload(id);
    serveFor(0.3);
    // The second cancel for the same id adds no further failure, and the next line shows that the
    // download was not counted as finished either.
    EXPECT_EQ(delegate->downloadFailures.size(), 1u);
    EXPECT_EQ(delegate->count("download finished"), 0);
  });
}

}  // namespace
}  // namespace qb::test::contract
