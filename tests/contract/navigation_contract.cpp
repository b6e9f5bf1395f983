// Navigation: each decision is asked on the main thread, returned before the call returns and
// carried out; the confined main frame; responses, failures, new windows and the page's close.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/contract/page_driver.h"
#include "tests/support/fixture_server.h"

namespace qb::test::contract {
namespace {

using platform::NavigationAction;
using platform::NavigationActionPolicy;
using platform::NavigationResponse;
using platform::NavigationResponsePolicy;

// Decides as the controller does in a few lines: pages under `allowedPrefix` and about: load
// inside, an action whose frame is unknown or an inner one goes ahead (the main frame is held to
// its rules below the page), anything else is refused and kept in `refused`.
class NavigationDelegate : public ContractDelegate {
 public:
  std::string allowedPrefix;
  std::vector<NavigationAction> actions;
  std::vector<std::string> refused;
  std::vector<std::thread::id> threads;
  std::vector<std::pair<std::string, bool>> mainFrameCommits;
  std::vector<NavigationResponse> responses;
  std::function<NavigationResponsePolicy(const NavigationResponse&)> decideResponse;
  int pageClosed = 0;

  NavigationActionPolicy decidePolicyForNavigationAction(const NavigationAction& action) override {
    actions.push_back(action);
    threads.push_back(std::this_thread::get_id());
    if (action.hasTargetFrame && (!action.targetIsMainFrame || !action.targetFrameKnown))
      return NavigationActionPolicy::Allow;
    const std::string url = action.url.value_or("");
    if (url.starts_with("about:") || (!allowedPrefix.empty() && url.starts_with(allowedPrefix)))
      return NavigationActionPolicy::Allow;
    refused.push_back(url);
    return NavigationActionPolicy::Cancel;
  }
  NavigationResponsePolicy decidePolicyForNavigationResponse(
      const NavigationResponse& response) override {
    responses.push_back(response);
    threads.push_back(std::this_thread::get_id());
    return decideResponse ? decideResponse(response) : NavigationResponsePolicy::Allow;
  }
  void mainFrameCommitted(const std::string& url, bool byThePage) override {
    mainFrameCommits.emplace_back(url, byThePage);
  }
  void webViewDidClose() override { ++pageClosed; }
  std::vector<std::string> failureKinds;
  void didFailNavigation(const platform::NavigationError& error) override {
    ContractDelegate::didFailNavigation(error);
    failureKinds.push_back("committed");
  }
  void didFailProvisionalNavigation(const platform::NavigationError& error) override {
    ContractDelegate::didFailProvisionalNavigation(error);
    failureKinds.push_back("provisional");
  }

  // The page at `url`, committed.
  bool load(platform::WebView& view, const std::string& url) {
    view.loadURL(url);
    return serveUntil([&] { return !commits.empty() && commits.back() == url; }, 20);
  }
};

// Contract: Delegate::decidePolicyForNavigationAction, Delegate::mainFrameCommitted
TEST(Navigation, ARefusedLoadLoadsNothingAndAnAllowedOneCommits) {
  auto delegate = std::make_shared<NavigationDelegate>();
  const auto main = std::this_thread::get_id();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>start</title>");
    auto page = PageDriver::make(stage);
    delegate->allowedPrefix = page->url("/titled/allowed");
    const std::string first = page->url("/titled/allowed-first");
    ASSERT_TRUE(delegate->load(*stage.view, first));

    const std::string refused = page->url("/titled/refused");
    const size_t commits = delegate->commits.size();
    page->scriptNavigates(refused);
    ASSERT_TRUE(serveUntil([&] { return !delegate->refused.empty(); }, 10));
    EXPECT_EQ(delegate->refused, std::vector<std::string>{refused});
    EXPECT_FALSE(delegate->actions.back().startedByPerson);
    // Shows that the refused page never loads: nothing commits within the time.
    serveFor(0.5);
    EXPECT_EQ(delegate->commits.size(), commits);
    EXPECT_EQ(page->location(), first);
    EXPECT_TRUE(delegate->failures.empty()) << "a refusal is no failure";

    const std::string allowed = page->url("/titled/allowed-next");
    page->scriptNavigates(allowed);
    ASSERT_TRUE(serveUntil([&] { return delegate->commits.back() == allowed; }, 20));
    EXPECT_EQ(page->location(), allowed);
    for (auto thread : delegate->threads) EXPECT_EQ(thread, main);

    if (backend().simulated) {
      // Differs: the simulated view reports its commits as didCommitNavigation only; the
      // controller's tests report mainFrameCommitted themselves.
      EXPECT_TRUE(delegate->mainFrameCommits.empty());
    } else {
      using Commit = std::pair<std::string, bool>;
      ASSERT_GE(delegate->mainFrameCommits.size(), 2u);
      EXPECT_EQ(delegate->mainFrameCommits.end()[-2], (Commit{first, false}))
          << "the host's own load";
      EXPECT_EQ(delegate->mainFrameCommits.back(), (Commit{allowed, true})) << "the page's";
    }
  });
}

// Contract: WebView::confineMainFrame, Delegate::decidePolicyForNavigationAction,
// Delegate::createWebView
TEST(Navigation, TheConfinedMainFrameStaysAndWhatItRefusesIsHandedOutOnce) {
  auto delegate = std::make_shared<NavigationDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>loading</title>");
    auto page = PageDriver::make(stage);
    const std::string port = page->url("").substr(page->url("").rfind(':') + 1);
    // As the controller does once the server's address is known.
    stage.view->confineMainFrame({platform::MainFrameRules::Origin{
        "http", "127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))}});
    delegate->allowedPrefix = page->url("/");
    const std::string framed = page->url("/framed.html");
    ASSERT_TRUE(delegate->load(*stage.view, framed));
    if (!backend().simulated) {
      // An inner frame of another origin loads inside its frame.
      EXPECT_TRUE(serveUntil([&] { return page->title() == "inner loaded"; }, 20)) << page->title();
    }

    // The same address reached by the main frame goes outside and the page stays. Let through
    // below the page (its frame unknown), the rules refuse it, and it comes back as a
    // main-frame action of its own.
    const std::string elsewhere = page->otherOriginURL("/inner.html");
    page->scriptNavigates(elsewhere);
    ASSERT_TRUE(serveUntil([&] { return !delegate->refused.empty(); }, 15));
    EXPECT_EQ(delegate->refused, std::vector<std::string>{elsewhere});
    const NavigationAction& refusal = delegate->actions.back();
    EXPECT_TRUE(refusal.targetIsMainFrame);
    EXPECT_TRUE(refusal.targetFrameKnown);
    // Shows that the page stays and that the refused load is handed out once: nothing changes
    // in the half second after it.
    serveFor(0.5);
    EXPECT_EQ(page->location(), framed);
    EXPECT_EQ(delegate->refused.size(), 1u) << "the inner frame's page was handed out too";

    if (backend().simulated) return;  // Differs: the simulated page opens no windows.
    // Links of the page: one outside, and new windows for an outside page and for one of ours.
    // None loads inside and no window is made: the delegate refuses the outside ones and gets
    // the request for ours.
    ASSERT_TRUE(delegate->load(*stage.view, page->url("/index.html")));
    page->scriptNavigates("https://outside.invalid/path?q=1");
    page->scriptOpensWindow("https://outside.invalid/blank");
    page->scriptOpensWindow(page->url("/index.html?new"));
    EXPECT_TRUE(serveUntil([&] { return delegate->newWindowRequests.size() == 1; }, 15));
    EXPECT_EQ(delegate->newWindowRequests, std::vector<std::string>{page->url("/index.html?new")});
    EXPECT_TRUE(serveUntil([&] { return delegate->refused.size() == 3; }, 15));
    // In either order: the main frame's outside link comes back from below the page.
    std::vector<std::string> outside(delegate->refused.begin() + 1, delegate->refused.end());
    std::ranges::sort(outside);
    EXPECT_EQ(outside, (std::vector<std::string>{"https://outside.invalid/blank",
                                                 "https://outside.invalid/path?q=1"}));
    EXPECT_EQ(page->location(), page->url("/index.html"));
  });
}

// Differs: the simulated view has no responses, no network to fail and no page of its own to
// close; the controller's tests report these events themselves.
// Contract: Delegate::decidePolicyForNavigationResponse, Delegate::didFailProvisionalNavigation,
// Delegate::didFailNavigation, Delegate::webViewDidClose
TEST(Navigation, ResponsesAreDecidedFailuresReportedAndThePagesCloseComesToTheDelegate) {
  if (backend().simulated) GTEST_SKIP() << "the simulated view has no responses";
  auto delegate = std::make_shared<NavigationDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>start</title>");
    auto page = PageDriver::make(stage);
    delegate->allowedPrefix = page->url("/");

    // The page's own window.close() of a window with one page: the delegate's to decide.
    page->scriptClosesWindow();
    EXPECT_TRUE(serveUntil([&] { return delegate->pageClosed == 1; }, 10));

    const std::string shown = page->url("/titled/shown");
    ASSERT_TRUE(delegate->load(*stage.view, shown));
    ASSERT_FALSE(delegate->responses.empty());
    const NavigationResponse& response = delegate->responses.back();
    EXPECT_EQ(response.url, shown);
    EXPECT_TRUE(response.isMainFrame);
    EXPECT_TRUE(response.canShowMIMEType);
    EXPECT_EQ(response.contentDisposition, std::nullopt);

    // A cancelled response shows nothing; the attachment's disposition is read.
    delegate->decideResponse = [](const NavigationResponse&) {
      return NavigationResponsePolicy::Cancel;
    };
    const size_t commits = delegate->commits.size();
    const size_t responses = delegate->responses.size();
    stage.view->loadURL(page->url("/files/report.txt"));
    ASSERT_TRUE(serveUntil([&] { return delegate->responses.size() > responses; }, 20));
    EXPECT_EQ(delegate->responses.back().contentDisposition, "attachment");
    // Shows that nothing of it shows: no commit within the time.
    serveFor(0.5);
    EXPECT_EQ(delegate->commits.size(), commits);
    EXPECT_EQ(page->location(), shown);
    delegate->decideResponse = nullptr;

    // Nobody listens: the load fails before it commits, and it is no cancellation.
    delegate->allowedPrefix = "http://127.0.0.1:";
    delegate->failures.clear();
    delegate->failureKinds.clear();
    stage.view->loadURL("http://127.0.0.1:" + std::to_string(refusedPort()) + "/");
    ASSERT_TRUE(serveUntil([&] { return !delegate->failures.empty(); }, 20));
    EXPECT_FALSE(delegate->failures[0].cancelled);
    EXPECT_EQ(delegate->failureKinds, std::vector<std::string>{"provisional"});
    EXPECT_EQ(delegate->commits.size(), commits);

    // A committed page still loading (a picture that never comes) is cut by the next load.
    stage.view->loadHTMLString("<!doctype html><img src=\"" + page->silentURL() + ".png\">");
    ASSERT_TRUE(serveUntil([&] { return delegate->commits.size() > commits; }, 20));
    delegate->failures.clear();
    delegate->failureKinds.clear();
    stage.view->loadURL(shown);
    ASSERT_TRUE(serveUntil([&] { return delegate->commits.back() == shown; }, 20));
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_TRUE(delegate->failures[0].cancelled);
    EXPECT_EQ(delegate->failureKinds, std::vector<std::string>{"committed"});
  });
}

}  // namespace
}  // namespace qb::test::contract
