// The suite's scaffolding, the same for every backend: both run the GLib main loop.
#include "tests/contract/contract.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/watchdog.h"

namespace qb::test::contract {

bool serveUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    // Wakes the blocking iteration at least every 20 ms.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (GSource* left = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(left);
  }
  return true;
}

void serveFor(double seconds) {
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
  auto previous = delegate->onLaunch;
  delegate->onLaunch = [&, previous] {
    if (previous) previous();
    // After what the start posted, at low priority: a scenario that serves the loop itself
    // runs inside run().
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>([&] {
          scenario(running);
          finished = !testing::Test::HasFatalFailure();
          delegate->terminateReply = platform::TerminateReply::Now;
          running.terminate();
        }),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  platform->run();
  EXPECT_TRUE(finished) << "the scenario did not run through";
}

Stage showPage(platform::Platform& platform, ContractDelegate& delegate, const std::string& html,
               const platform::WebViewConfiguration& configuration) {
  Stage stage;
  stage.window = platform.makeWindow({0, 0, 800, 600});
  stage.view = &stage.window->createWebView(configuration);
  size_t before = delegate.commits.size();
  stage.view->loadHTMLString(html);
  stage.window->makeKeyAndOrderFront();
  EXPECT_TRUE(serveUntil([&] { return delegate.commits.size() > before; }, 30))
      << backend().name << ": the page never committed";
  return stage;
}

}  // namespace qb::test::contract
