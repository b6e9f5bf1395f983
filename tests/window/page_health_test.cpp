// A page that hangs or keeps crashing, on the headless backend: its simulated web process hangs
// (answers nothing until told) or is killed, and the tests press the bar's buttons.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/window/window_fixture.h"
#include "window/main_window.h"
#include "window/page_health.h"

namespace qb {
namespace {

using std::chrono::seconds;
using test::WindowRun;

constexpr const char* kStopped = "the page stopped responding";
constexpr const char* kAgain = "the page responds again";
constexpr const char* kReloaded = "the page was reloaded: it did not respond";
constexpr const char* kEnded = "the page's web process stopped; loading the page again";
constexpr const char* kLoop =
    "the page stopped working 3 times in a minute; not loaded again until asked";

long count(const std::string& message) {
  auto messages = test::hostLogMessages();
  return std::count(messages.begin(), messages.end(), message);
}

// The page is asked often and answers late fast; "Wait" brings the bar back soon.
void quickChecks(HostSettings& settings) {
  settings.pageCheckInterval = 0.02;
  settings.pageAnswerLimit = 0.3;
  settings.pageWaitAgain = 0.4;
}

struct PageRun : WindowRun {
  PageRun() : WindowRun(quickChecks) {
    step = std::chrono::milliseconds(0);
    controller->makeWindow();
  }
  bool barShows() { return window().pageBar().has_value(); }
  bool waitForBar() {
    return platform.runUntil([&] { return barShows(); }, 10);
  }
  bool waitForNoBar() {
    return platform.runUntil([&] { return !barShows(); }, 10);
  }
};

TEST(PageEndCount, TheThirdEndWithinAMinuteStopsAndTheCountStartsAfresh) {
  using TimePoint = PageEndCount::TimePoint;
  struct Case {
    std::vector<int> at;  // seconds
    bool stops;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 1}, false},
           {{0, 1, 2}, true},
           {{0, 30, 59}, true},
           {{0, 30, 60}, false},  // the first is a minute old
           {{0, 60}, false},      // a minute apart, both reloaded
           {{0, 1, 2, 3, 4}, true},
       }) {
    PageEndCount ends;
    bool stopped = false;
    for (int at : c.at) stopped = ends.recordEnd(TimePoint(seconds(at))) || stopped;
    EXPECT_EQ(stopped, c.stops) << testing::PrintToString(c.at);
  }
  // Once stopped (or reset) the count starts afresh.
  PageEndCount ends;
  for (int at : {0, 1, 2}) ends.recordEnd(TimePoint(seconds(at)));
  EXPECT_FALSE(ends.recordEnd(TimePoint(seconds(3))));
  EXPECT_FALSE(ends.recordEnd(TimePoint(seconds(4))));
  ends.reset();
  EXPECT_FALSE(ends.recordEnd(TimePoint(seconds(5))));
}

TEST(PageHealth, AStuckPageGetsTheBarOnceAndItGoesWhenThePageAnswersAgain) {
  test::TemporaryHome home;
  PageRun run;
  ASSERT_TRUE(run.learnAddress());
  run.web().setHung(true);
  ASSERT_TRUE(run.waitForBar());
  EXPECT_EQ(*run.window().pageBar(), pageNotRespondingBar());
  EXPECT_EQ(run.window().pageBar()->message, "quillbay's page isn't responding.");
  EXPECT_FALSE(run.controller->pageResponding());
  // Shows that nothing more is said while the page stays stuck.
  run.platform.runFor(0.5);
  EXPECT_EQ(count(kStopped), 1);
  EXPECT_EQ(run.window().pageBarHistory().size(), 1u);

  run.web().setHung(false);
  ASSERT_TRUE(run.waitForNoBar());
  EXPECT_TRUE(run.controller->pageResponding());
  EXPECT_EQ(count(kStopped), 1);
  EXPECT_EQ(count(kAgain), 1);
  // The page was not reloaded for it.
  EXPECT_EQ(run.web().webProcessStarts(), 1);
  EXPECT_EQ(run.web().urlHistory().size(), 1u);
}

TEST(PageHealth, APagePausedInTheDeveloperToolsIsNotWatchedUntilTheyClose) {
  test::TemporaryHome home;
  PageRun run;
  ASSERT_TRUE(run.learnAddress());
  run.controller->webInspectorChanged(true);
  run.web().setHung(true);
  // Held in the debugger: shows that no bar comes, neither from the watch nor from WebKit's word.
  run.controller->webViewResponsivenessChanged(false);
  run.platform.runFor(0.8);
  EXPECT_TRUE(run.window().pageBarHistory().empty());
  EXPECT_EQ(count(kStopped), 0);
  // Closed, the watch asks again.
  run.controller->webInspectorChanged(false);
  ASSERT_TRUE(run.waitForBar());
  EXPECT_EQ(count(kStopped), 1);
}

TEST(PageHealth, APageStuckForLessThanTheLimitGetsNoBar) {
  test::TemporaryHome home;
  WindowRun run([](HostSettings& settings) {
    settings.pageCheckInterval = 0.02;
    settings.pageAnswerLimit = 2;
  });
  run.controller->makeWindow();
  ASSERT_TRUE(run.learnAddress());
  run.web().setHung(true);
  // A short hang: shows that the bar does not come for it.
  run.platform.runFor(0.2);
  run.web().setHung(false);
  run.platform.runFor(0.3);
  EXPECT_TRUE(run.window().pageBarHistory().empty());
  EXPECT_EQ(count(kStopped), 0);
}

TEST(PageHealth, WaitAndEscapeHideTheBarWhichComesBackWhileThePageStaysStuck) {
  test::TemporaryHome home;
  PageRun run;
  ASSERT_TRUE(run.learnAddress());
  run.web().setHung(true);
  ASSERT_TRUE(run.waitForBar());
  ASSERT_TRUE(run.window().pressPageBarButton("Wait"));
  ASSERT_TRUE(run.waitForNoBar());
  ASSERT_TRUE(run.waitForBar());
  ASSERT_TRUE(run.window().pressKeyOnPageBar("\x1b"));
  ASSERT_TRUE(run.waitForNoBar());
  ASSERT_TRUE(run.waitForBar());
  EXPECT_EQ(run.window().pageBarHistory().size(), 3u);
  // One episode: one line.
  EXPECT_EQ(count(kStopped), 1);

  // An answer while the bar is away ends the episode: the bar does not come back.
  ASSERT_TRUE(run.window().pressPageBarButton("Wait"));
  ASSERT_TRUE(run.waitForNoBar());
  run.web().setHung(false);
  ASSERT_TRUE(run.platform.runUntil([&] { return run.controller->pageResponding(); }, 10));
  // Longer than "Wait" lasts: shows the bar does not come back.
  run.platform.runFor(0.6);
  EXPECT_FALSE(run.barShows());
  EXPECT_EQ(count(kAgain), 1);
}

// A page waiting for the person's answer is not hung: the watch pauses while a page dialog or
// another hold on the person's time is up, and its limit starts from zero at the last one's end.
TEST(PageHealth, ThePersonsTimeIsNoHangAndAHangBeforeItStaysShown) {
  test::TemporaryHome home;
  PageRun run;
  ASSERT_TRUE(run.learnAddress());
  bool answered = false;
  run.controller->runJavaScriptAlertPanel("Hello", [&] { answered = true; });
  std::shared_ptr<void> other = run.controller->holdForThePerson();
  run.web().setHung(true);
  // Longer than the limit: shows that no bar comes while the person is awaited.
  run.platform.runFor(1.0);
  EXPECT_FALSE(run.barShows());
  ASSERT_TRUE(run.window().answerSheet(platform::AlertResult{}));
  ASSERT_TRUE(run.platform.runUntil([&] { return answered; }, 10));
  run.platform.runFor(0.5);  // the other hold still pauses it
  EXPECT_FALSE(run.barShows());
  const auto released = std::chrono::steady_clock::now();
  other.reset();
  ASSERT_TRUE(run.waitForBar());
  EXPECT_GE(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(300))
      << "the limit did not start from zero";
  EXPECT_EQ(count(kStopped), 1);

  // Shown before the person's time began, the bar stays through it.
  other = run.controller->holdForThePerson();
  run.platform.runFor(0.5);
  EXPECT_TRUE(run.barShows());
  other.reset();
  EXPECT_EQ(count(kStopped), 1);
}

TEST(PageHealth, ReloadPageEndsTheStuckProcessAndLoadsThePageThatWasShowingUncounted) {
  test::TemporaryHome home;
  PageRun run;
  ASSERT_TRUE(run.learnAddress());
  // Two ends already counted (each reloads the base address): the host's own end must not make
  // the third.
  run.web().killWebProcess();
  run.web().killWebProcess();
  // The person goes on to a page of their own, which then hangs.
  const std::string page = std::string(test::kServerURL) + "projects/7?cell=3";
  run.web().simulateLinkInPage(page);
  run.web().setHung(true);
  ASSERT_TRUE(run.waitForBar());
  const int starts = run.web().webProcessStarts();
  ASSERT_TRUE(run.window().pressPageBarButton("Reload Page"));
  ASSERT_TRUE(run.waitForNoBar());
  EXPECT_EQ(run.web().webProcessStarts(), starts + 1);
  EXPECT_EQ(run.web().loadedURL(), page);
  EXPECT_FALSE(run.controller->pageStoppedWorking());
  EXPECT_EQ(count(kReloaded), 1);
  EXPECT_EQ(count(kAgain), 0);
  EXPECT_EQ(count(kEnded), 3);
  // The new process answers: no bar comes back.
  run.platform.runFor(0.5);
  EXPECT_FALSE(run.barShows());
  EXPECT_EQ(count(kStopped), 1);
}

TEST(PageHealth, ReloadPageOfAPageNotOnTheServersOriginLoadsTheBaseAddress) {
  test::TemporaryHome home;
  PageRun run;
  ASSERT_TRUE(run.learnAddress());
  // A data: page in the main frame, which the navigation rules let in.
  run.web().simulateLinkInPage("data:text/html,<p>generated</p>");
  ASSERT_TRUE(run.platform.runUntil(
      [&] { return run.controller->committedURL().value_or("").starts_with("data:"); }, 5));
  run.web().setHung(true);
  ASSERT_TRUE(run.waitForBar());
  ASSERT_TRUE(run.window().pressPageBarButton("Reload Page"));
  ASSERT_TRUE(run.waitForNoBar());
  EXPECT_EQ(run.web().loadedURL(), test::kServerURL);
}

TEST(PageHealth, ReloadPageBeforeTheAddressIsKnownShowsTheLoadingPageAgain) {
  test::TemporaryHome home;
  PageRun run;
  run.web().setHung(true);
  ASSERT_TRUE(run.waitForBar());
  ASSERT_TRUE(run.window().pressPageBarButton("Reload Page"));
  ASSERT_TRUE(run.waitForNoBar());
  EXPECT_EQ(run.web().webProcessStarts(), 2);
  EXPECT_EQ(run.web().loadedHTML(), kLoadingPageHTML);
  EXPECT_TRUE(run.web().urlHistory().empty());
  EXPECT_EQ(count(kReloaded), 1);
}

TEST(PageHealth, AStuckPageWhoseProcessEndsIsReloadedAsAfterAnyEnd) {
  test::TemporaryHome home;
  PageRun run;
  ASSERT_TRUE(run.learnAddress());
  run.web().setHung(true);
  ASSERT_TRUE(run.waitForBar());
  run.web().killWebProcess();
  EXPECT_FALSE(run.barShows());
  EXPECT_EQ(run.web().urlHistory().size(), 2u);
  EXPECT_EQ(run.web().webProcessStarts(), 2);
  // Shows that the bar does not come back for the ended process: more than the answer limit.
  run.platform.runFor(0.5);
  EXPECT_FALSE(run.barShows());
  EXPECT_EQ(count(kAgain), 0);
  EXPECT_EQ(count(kEnded), 1);
}

TEST(PageHealth, TheThirdEndWithinAMinuteStopsTheReloadsUntilReloadPage) {
  test::TemporaryHome home;
  PageRun run;
  // Before the address is known no end is counted: the loading page waits for it.
  for (int i = 0; i < 4; ++i) {
    run.web().killWebProcess();
    run.web().loadHTMLString(kLoadingPageHTML);
  }
  EXPECT_FALSE(run.barShows());
  ASSERT_TRUE(run.learnAddress());

  run.web().killWebProcess();
  run.now += seconds(20);
  run.web().killWebProcess();
  EXPECT_EQ(run.web().urlHistory().size(), 3u);
  EXPECT_FALSE(run.barShows());
  run.now += seconds(20);
  run.web().killWebProcess();
  EXPECT_EQ(run.web().urlHistory().size(), 3u) << "loaded again after the third end";
  EXPECT_FALSE(run.web().webProcessRunning());
  ASSERT_TRUE(run.barShows());
  EXPECT_EQ(*run.window().pageBar(), pageStoppedWorkingBar());
  EXPECT_EQ(run.window().pageBar()->message, "quillbay's page stopped working.");
  EXPECT_TRUE(run.controller->pageStoppedWorking());
  EXPECT_EQ(count(kLoop), 1);
  EXPECT_EQ(count(kEnded), 7);
  // Nothing is asked of a page that is not there, and the bar stays (it has no "Wait").
  run.platform.runFor(0.5);
  EXPECT_FALSE(run.window().pressKeyOnPageBar("\x1b"));
  EXPECT_TRUE(run.barShows());
  EXPECT_EQ(count(kStopped), 0);

  ASSERT_TRUE(run.window().pressPageBarButton("Reload Page"));
  ASSERT_TRUE(run.waitForNoBar());
  EXPECT_EQ(run.web().urlHistory().size(), 4u);
  EXPECT_EQ(run.web().loadedURL(), test::kServerURL);
  EXPECT_EQ(count(kReloaded), 0);
  // The count starts afresh: two more ends at once are reloaded.
  run.web().killWebProcess();
  run.web().killWebProcess();
  EXPECT_EQ(run.web().urlHistory().size(), 6u);
  EXPECT_FALSE(run.barShows());
}

TEST(PageHealth, EndsAMinuteApartAreAllReloaded) {
  test::TemporaryHome home;
  PageRun run;
  ASSERT_TRUE(run.learnAddress());
  for (int i = 0; i < 5; ++i) {
    run.web().killWebProcess();
    run.now += seconds(31);
  }
  EXPECT_EQ(run.web().urlHistory().size(), 6u);
  EXPECT_FALSE(run.barShows());
  EXPECT_EQ(count(kLoop), 0);
}

}  // namespace
}  // namespace qb
