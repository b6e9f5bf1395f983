// The web view's calls: what it shows, the page's goodbye, its web process, and a closed page.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/contract/page_driver.h"

namespace qb::test::contract {
namespace {

// Answers the page's question before it is left as the test says, and records the engine's
// judgement of the page's process.
class GoodbyeDelegate : public ContractDelegate {
 public:
  bool leave = true;
  std::vector<std::thread::id> questions;
  std::vector<bool> responsiveness;
  void runBeforeUnloadConfirmPanel(std::function<void(bool)> done) override {
    events.push_back("before unload");
    questions.push_back(std::this_thread::get_id());
    done(leave);
  }
  void webViewResponsivenessChanged(bool responsive) override {
    responsiveness.push_back(responsive);
  }
};

// The page of the goodbye cases: on GTK the page server's, which asks to stay once used.
void showGoodbyePage(Stage& stage, PageDriver& page) {
  if (backend().simulated) return;
  stage.view->loadURL(page.url("/goodbye.html"));
  ASSERT_TRUE(serveUntil([&] { return page.location() == page.url("/goodbye.html"); }, 20));
}

// Contract: WebView::loadHTMLString, WebView::loadURL, WebView::setZoomLevel,
// WebView::setBackgroundColors, WebView::setBackgroundColorsAfterFirstPaint,
// Delegate::didCommitNavigation
TEST(WebView, LoadsCommitAndTheViewShowsItsZoomAndBackground) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>first</title>");
    EXPECT_EQ(delegate->commits, std::vector<std::string>{"about:blank"});
    auto page = PageDriver::make(stage);
    const platform::Color white{255, 255, 255};
    EXPECT_EQ(page->background(), white);

    const std::string url = page->url("/titled/zoomed");
    stage.view->loadURL(url);
    ASSERT_TRUE(serveUntil([&] { return delegate->commits.back() == url; }, 20));
    EXPECT_EQ(page->location(), url);
    stage.view->setZoomLevel(2);
    EXPECT_TRUE(serveUntil([&] { return std::abs(page->zoom() - 2) < 0.05; }, 10)) << page->zoom();
    stage.view->setZoomLevel(1);
    EXPECT_TRUE(serveUntil([&] { return std::abs(page->zoom() - 1) < 0.05; }, 10)) << page->zoom();

    const platform::AppearanceColors dusk{{10, 20, 30}, {10, 20, 30}};
    const platform::AppearanceColors night{{40, 50, 60}, {40, 50, 60}};
    stage.view->setBackgroundColors(dusk);
    EXPECT_TRUE(serveUntil([&] { return page->background() == dusk.light; }, 5));
    // Kept until the next page of a loadURL has its first frame.
    stage.view->setBackgroundColorsAfterFirstPaint(night);
    EXPECT_EQ(page->background(), dusk.light);
    const std::string next = page->url("/titled/night");
    stage.view->loadURL(next);
    ASSERT_TRUE(serveUntil([&] { return delegate->commits.back() == next; }, 20));
    EXPECT_TRUE(serveUntil([&] { return page->background() == night.light; }, 5));
    stage.view->setBackgroundColors(std::nullopt);
    EXPECT_TRUE(serveUntil([&] { return page->background() == white; }, 5));
  });
}

// The engine's dictionaries may wait for the first page to have finished and shown; a page that
// never finishes (a picture whose server never answers) still gets them, after a wait.
// Contract: WebView::setSpellCheckingLanguages
TEST(WebView, SpellingLanguagesComeAlsoWhenNoPageEverFinishesLoading) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    // The window's first page is the one that never finishes.
    Stage stage;
    stage.window = platform.makeWindow({0, 0, 800, 600});
    stage.window->makeKeyAndOrderFront();
    stage.view = &stage.window->createWebView({});
    auto page = PageDriver::make(stage);
    stage.view->loadHTMLString("<!doctype html><title>waiting</title><img src=\"" +
                               page->silentURL() + ".png\">");
    stage.view->setSpellCheckingLanguages({"en_US"});
    ASSERT_TRUE(serveUntil([&] { return !delegate->commits.empty(); }, 20));
    EXPECT_TRUE(serveUntil([&] { return page->spellCheckingLanguages().has_value(); }, 20));
    if (!backend().simulated) {
      EXPECT_TRUE(page->loading());
    }
    EXPECT_EQ(page->spellCheckingLanguages(), std::vector<std::string>{"en_US"});
    stage.view->setSpellCheckingLanguages({});
    EXPECT_TRUE(serveUntil([&] {
      return !page->spellCheckingLanguages() || page->spellCheckingLanguages()->empty();
    }));
  });
}

// Contract: WebView::tryClose, Delegate::runBeforeUnloadConfirmPanel
TEST(WebView, TryCloseAnswersOnceLaterWhetherThePageMayBeLeftAndThePageStays) {
  auto delegate = std::make_shared<GoodbyeDelegate>();
  const auto main = std::this_thread::get_id();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>goodbye</title>");
    auto page = PageDriver::make(stage);
    std::vector<bool> answers;
    std::vector<std::thread::id> threads;
    auto tryClose = [&] {
      stage.view->tryClose([&](bool mayClose) {
        answers.push_back(mayClose);
        threads.push_back(std::this_thread::get_id());
      });
    };
    // A page that asks nothing may be left.
    tryClose();
    EXPECT_TRUE(answers.empty()) << "answered before tryClose returned";
    ASSERT_TRUE(serveUntil([&] { return answers.size() == 1; }, 10));
    EXPECT_TRUE(answers[0]);
    EXPECT_EQ(delegate->count("before unload"), 0);

    // A page that asks: the delegate's answer decides.
    showGoodbyePage(stage, *page);
    const std::string shown = page->location();
    page->asksToStay();
    delegate->leave = false;
    tryClose();
    ASSERT_TRUE(serveUntil([&] { return answers.size() == 2; }, 10));
    EXPECT_FALSE(answers[1]);
    // The page stays; asked of its process, after its answer to the close.
    EXPECT_EQ(page->location(), shown);
    delegate->leave = true;
    tryClose();
    ASSERT_TRUE(serveUntil([&] { return answers.size() == 3; }, 10))
        << delegate->count("before unload") << " questions";
    EXPECT_TRUE(answers[2]);
    EXPECT_EQ(delegate->count("before unload"), 2);
    // Shows that each is answered once: no answer more within the time.
    serveFor(0.3);
    EXPECT_EQ(answers.size(), 3u);
    for (auto thread : threads) EXPECT_EQ(thread, main);
    for (auto thread : delegate->questions) EXPECT_EQ(thread, main);
    // The page itself stays either way.
    EXPECT_EQ(page->location(), shown);
  });
}

// Contract: WebView::unloadPage, Delegate::runBeforeUnloadConfirmPanel
TEST(WebView, UnloadPageAnswersOnceTheEmptyPageHasTakenItsPlaceAndNotWhenThePageStays) {
  auto delegate = std::make_shared<GoodbyeDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>goodbye</title>");
    auto page = PageDriver::make(stage);
    showGoodbyePage(stage, *page);
    const std::string shown = page->location();
    int unloaded = 0;
    size_t commitsAtDone = 0;
    auto unload = [&] {
      stage.view->unloadPage([&] {
        ++unloaded;
        commitsAtDone = delegate->commits.size();
      });
    };

    // The person keeps the page: it stays and the empty page never comes.
    page->asksToStay();
    delegate->leave = false;
    size_t before = delegate->commits.size();
    unload();
    ASSERT_TRUE(serveUntil([&] { return delegate->count("before unload") == 1; }, 10));
    // Shows that a page that stays is not left: no empty page within the time.
    serveFor(0.5);
    EXPECT_EQ(unloaded, 0);
    EXPECT_EQ(delegate->commits.size(), before);
    EXPECT_EQ(page->location(), shown);

    delegate->leave = true;
    unload();
    EXPECT_EQ(unloaded, 0) << "answered before unloadPage returned";
    ASSERT_TRUE(serveUntil([&] { return unloaded == 1; }, 10));
    EXPECT_GT(commitsAtDone, before) << "done before the empty page committed";
    // Shows that it is answered once: no answer more within the time.
    serveFor(0.3);
    EXPECT_EQ(unloaded, 1);
    EXPECT_EQ(page->location(), "about:blank");
  });
}

// Contract: WebView::askPage, WebView::terminateWebProcess,
// Delegate::webViewWebContentProcessDidTerminate, Delegate::webViewResponsivenessChanged
TEST(WebView, AskPageIsAnsweredOnceExceptByAHungPageWhoseEndReachesTheDelegate) {
  auto delegate = std::make_shared<GoodbyeDelegate>();
  const auto main = std::this_thread::get_id();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>asked</title>");
    auto page = PageDriver::make(stage);
    int answered = 0;
    std::thread::id thread;
    stage.view->askPage([&] {
      ++answered;
      thread = std::this_thread::get_id();
    });
    EXPECT_EQ(answered, 0) << "answered before askPage returned";
    ASSERT_TRUE(serveUntil([&] { return answered == 1; }, 10));
    EXPECT_EQ(thread, main);

    // A page with a question before it is left, so that a close must ask its process.
    showGoodbyePage(stage, *page);
    page->hangs();
    stage.view->askPage([&] { ++answered; });
    std::vector<bool> closes;
    stage.view->tryClose([&](bool mayClose) { closes.push_back(mayClose); });
    if (backend().simulated) {
      // Differs: the simulated process has no engine to judge it; the controller's own tests
      // report its responsiveness to the delegate themselves.
      serveFor(0.5);  // shows that the hung page answers nothing within the time
      EXPECT_TRUE(closes.empty());
    } else {
      // The engine judges the process by what the window sends it: a key the person types.
      page->focusPage();
      page->pressKeys({"a"});
      EXPECT_TRUE(serveUntil(
          [&] { return !delegate->responsiveness.empty() && !delegate->responsiveness.back(); },
          20));
      // Differs: WebKit gives a process that does not answer a close 50 ms and then closes
      // the page itself, so a hung page's tryClose is answered "may close".
      EXPECT_EQ(closes, std::vector<bool>{true});
    }
    EXPECT_EQ(answered, 1);

    stage.view->terminateWebProcess();
    ASSERT_TRUE(serveUntil([&] { return delegate->count("content process ended") == 1; }, 10));
    // Shows that an ended process answers nothing: no answer within the time.
    serveFor(0.3);
    EXPECT_EQ(answered, 1);
    stage.view->terminateWebProcess();  // none runs: nothing
    // A new page, a new process, which answers again.
    const size_t commits = delegate->commits.size();
    stage.view->loadHTMLString("<!doctype html><title>again</title>");
    ASSERT_TRUE(serveUntil([&] { return delegate->commits.size() > commits; }, 20));
    stage.view->askPage([&] { ++answered; });
    EXPECT_TRUE(serveUntil([&] { return answered == 2; }, 10));
    EXPECT_EQ(delegate->count("content process ended"), 1);
  });
}

// Contract: WebView::closePage
TEST(WebView, AClosedPageSendsTheDelegateNothingAndItsCallsDoNothing) {
  auto delegate = std::make_shared<GoodbyeDelegate>();
  play(delegate, [&](platform::Platform& platform) {
    Stage stage = showPage(platform, *delegate, "<!doctype html><title>closing</title>");
    auto page = PageDriver::make(stage);
    const std::string url = page->url("/titled/after");
    stage.view->closePage();
    const auto commits = delegate->commits;
    const auto events = delegate->events;
    int answers = 0;
    stage.view->loadURL(url);
    stage.view->loadHTMLString("<p>after</p>");
    stage.view->askPage([&] { ++answers; });
    stage.view->tryClose([&](bool) { ++answers; });
    stage.view->unloadPage([&] { ++answers; });
    stage.view->setZoomLevel(2);
    stage.view->terminateWebProcess();
    // Shows that nothing of the page arrives any more: nothing within the time.
    serveFor(1);
    EXPECT_EQ(delegate->commits, commits);
    EXPECT_EQ(delegate->events, events);
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(stage.window->isVisible()) << "the window stays";
  });
}

}  // namespace
}  // namespace qb::test::contract
