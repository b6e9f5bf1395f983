// The suite's scaffolding, the same for every backend: both run the GLib main loop.
#include "tests/contract/contract.h"

#include <gtest/gtest.h>

#include "tests/support/loop_wait.h"
#include "tests/support/watchdog.h"

namespace qb::test::contract {

bool serveUntil(const std::function<bool()>& done, double seconds) {
  return iterateUntil(done, seconds);
}

void serveFor(double seconds) {
  // The condition is never true, so the loop is served for the full time.
  serveUntil([] { return false; }, seconds);
}

void play(const std::shared_ptr<ContractDelegate>& delegate,
          const std::function<void(platform::Platform&)>& scenario, unsigned seconds) {
  auto platform = backend().make();
  ASSERT_TRUE(platform) << backend().name << ": no platform";
  Watchdog watchdog(seconds);
  platform->setDelegate(delegate);
  bool finished = false;
  platform::Platform& running = *platform;
  // Keeps a launch hook that the test had set, which then runs before the scenario is queued.
  auto previous = delegate->onLaunch;
  delegate->onLaunch = [&, previous] {
    if (previous) previous();
    // After what the start posted, at low priority: a scenario that serves the loop itself
    // runs inside run().
    whenIdle([&] {
      scenario(running);
      // A fatal assertion only returns from the scenario's own function, so control still gets
      // here. The flag then stays false, and the run is ended all the same.
      finished = !testing::Test::HasFatalFailure();
      // Overrides a reply that the scenario may have left at Cancel or Later, with which run()
      // would not end.
      delegate->terminateReply = platform::TerminateReply::Now;
      running.terminate();
    });
  };
  platform->run();
  EXPECT_TRUE(finished) << "the scenario did not run through";
}

Stage showPage(platform::Platform& platform, ContractDelegate& delegate, const std::string& html,
               const platform::WebViewConfiguration& configuration) {
  Stage stage;
  stage.window = platform.makeWindow({0, 0, 800, 600});
  stage.view = &stage.window->createWebView(configuration);
  // The delegate may already hold commits of earlier pages, so the wait is for one more than now,
  // not for the first.
  size_t before = delegate.commits.size();
  stage.view->loadHTMLString(html);
  stage.window->makeKeyAndOrderFront();
  // Not fatal, because a function that returns a Stage cannot use ASSERT; a page that never
  // commits is recorded, and the stage is returned anyway.
  EXPECT_TRUE(serveUntil([&] { return delegate.commits.size() > before; }, 30))
      << backend().name << ": the page never committed";
  return stage;
}

}  // namespace qb::test::contract
