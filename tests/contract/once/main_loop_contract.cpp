// The main loop's promises (platform.h), run once: every backend runs the GLib loop of
// platform/glib.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/glib/main_loop.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/test_home.h"

namespace qb::platform {
namespace {

using headless::HeadlessPlatform;

// Contract: MainLoop::post, Platform::mainLoop
TEST(MainLoop, PostedWorkRunsInOrderAfterTheCurrentCallback) {
  HeadlessPlatform platform;
  std::vector<int> order;
  platform.mainLoop().post([&] {
    order.push_back(1);
    platform.mainLoop().post([&] { order.push_back(3); });
    order.push_back(2);
  });
  platform.mainLoop().post([&] { order.push_back(4); });
  ASSERT_TRUE(platform.runUntil([&] { return order.size() == 4; }, 5));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
}

// Contract: MainLoop::post
TEST(MainLoop, WorkPostedFromOtherThreadsRunsOnTheMainThreadInEachThreadsOrder) {
  HeadlessPlatform platform;
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(4);
  std::atomic<int> offThread = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        platform.mainLoop().post([&, t, i] {
          if (std::this_thread::get_id() != mainThread) ++offThread;
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(platform.runUntil(
      [&] {
        for (auto& s : seen)
          if (s.size() != 200) return false;
        return true;
      },
      10));
  EXPECT_EQ(offThread, 0);
  for (auto& s : seen) EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
}

// Contract: MainLoop::post
TEST(MainLoop, ClosuresNeverRunAreFreedWithTheLoop) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  {
    glib::GlibMainLoop loop;
    loop.post([token = std::move(token)] { FAIL() << "ran"; });
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  // The loop is gone: nothing left on the context runs the closure.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Contract: MainLoop::post
TEST(MainLoop, RanClosuresAreFreed) {
  HeadlessPlatform platform;
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  bool ran = false;
  platform.mainLoop().post([&ran, token = std::move(token)] { ran = true; });
  ASSERT_TRUE(platform.runUntil([&] { return ran; }, 5));
  EXPECT_TRUE(watch.expired());
}

// Contract: MainLoop::scheduleRepeating, Timer::invalidate, Timer::isValid
TEST(MainLoop, RepeatingTimerTicksUntilInvalidatedInsideItsTick) {
  HeadlessPlatform platform;
  int ticks = 0;
  std::unique_ptr<Timer> timer;
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  timer = platform.mainLoop().scheduleRepeating(0.01, [&, token = std::move(token)] {
    EXPECT_TRUE(timer->isValid());
    if (++ticks == 3) {
      timer->invalidate();
      EXPECT_FALSE(timer->isValid());
      timer->invalidate();
    }
  });
  EXPECT_TRUE(timer->isValid());
  ASSERT_TRUE(platform.runUntil([&] { return !timer->isValid(); }, 5));
  // Shows that an invalidated timer ticks no more: none within the time.
  platform.runFor(0.05);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer->isValid());
  EXPECT_TRUE(watch.expired());
}

// Contract: MainLoop::scheduleRepeating
TEST(MainLoop, TimerDestroyedInsideItsTickStops) {
  HeadlessPlatform platform;
  int ticks = 0;
  std::unique_ptr<Timer> timer = platform.mainLoop().scheduleRepeating(0.01, [&] {
    ++ticks;
    timer.reset();
  });
  ASSERT_TRUE(platform.runUntil([&] { return ticks > 0; }, 5));
  // Shows that a timer freed in its own tick ticks no more: none within the time.
  platform.runFor(0.05);
  EXPECT_EQ(ticks, 1);
}

// Contract: MainLoop::scheduleRepeating
TEST(MainLoop, TimerFirstFiresOneIntervalAfterCreation) {
  HeadlessPlatform platform;
  int ticks = 0;
  auto timer = platform.mainLoop().scheduleRepeating(0.3, [&] { ++ticks; });
  // Shows that it does not fire before its interval: no tick within the time.
  platform.runFor(0.1);
  EXPECT_EQ(ticks, 0);
  ASSERT_TRUE(platform.runUntil([&] { return ticks == 1; }, 5));
}

// Contract: MainLoop::post
TEST(MainLoop, AnExceptionInPostedWorkDoesNotEndTheLoop) {
  HeadlessPlatform platform;
  bool after = false;
  platform.mainLoop().post([] { throw std::runtime_error("boom"); });
  platform.mainLoop().post([&] { after = true; });
  EXPECT_TRUE(platform.runUntil([&] { return after; }, 5));
}

// inotify descriptors this process holds.
int inotifyDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == "anon_inode:inotify") ++count;
  }
  return count;
}

// The watch's descriptor is closed off the loop (closing one waits for the kernel): it must
// still be closed, and nothing may reach the callback once the watch is gone.
// Contract: MainLoop::watchFolder
TEST(MainLoop, AFolderWatchSeesWritesAndItsDescriptorIsClosedOnceItEnds) {
  HeadlessPlatform platform;
  test::TemporaryHome home;
  const int before = inotifyDescriptors();
  std::vector<std::string> names;
  auto watch = platform.mainLoop().watchFolder(
      home.path(), [&](const std::string& name) { names.push_back(name); });
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(inotifyDescriptors(), before + 1);
  std::ofstream(home.path() + "/seen") << "x";
  ASSERT_TRUE(platform.runUntil([&] { return !names.empty(); }, 5));
  EXPECT_EQ(names.front(), "seen");

  watch.reset();
  names.clear();
  std::ofstream(home.path() + "/after") << "x";
  ASSERT_TRUE(platform.runUntil([&] { return inotifyDescriptors() == before; }, 5));
  // Shows that a write after the end reaches nobody: nothing within the time.
  platform.runFor(0.05);
  EXPECT_TRUE(names.empty());
}

// Contract: MainLoop::watchFolder
TEST(MainLoop, AFolderWatchSeesEntriesRenamedIntoItAndAMissingFolderIsNotWatched) {
  HeadlessPlatform platform;
  test::TemporaryHome home;
  std::filesystem::create_directory(home.path() + "/watched");
  std::ofstream(home.path() + "/made-elsewhere") << "x";
  std::vector<std::string> names;
  auto watch = platform.mainLoop().watchFolder(
      home.path() + "/watched", [&](const std::string& name) { names.push_back(name); });
  ASSERT_NE(watch, nullptr);
  std::filesystem::rename(home.path() + "/made-elsewhere", home.path() + "/watched/moved-in");
  ASSERT_TRUE(platform.runUntil([&] { return !names.empty(); }, 5));
  EXPECT_EQ(names, std::vector<std::string>{"moved-in"});

  EXPECT_EQ(platform.mainLoop().watchFolder(home.path() + "/missing", [](const std::string&) {}),
            nullptr);
}

// The work runs on another thread while the loop goes on (here the loop itself lets it finish);
// what it returns runs on the main thread, once.
// Contract: MainLoop::runInBackground
TEST(MainLoop, BackgroundWorkRunsOffTheLoopAndItsAnswerOnTheMainThread) {
  HeadlessPlatform platform;
  const auto mainThread = std::this_thread::get_id();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> workedOffTheMainThread = false;
  std::vector<std::string> order;
  platform.mainLoop().runInBackground([&, released]() -> std::function<void()> {
    workedOffTheMainThread = std::this_thread::get_id() != mainThread;
    released.wait();
    return [&] {
      order.push_back(std::this_thread::get_id() == mainThread ? "answer on main" : "answer off");
    };
  });
  platform.mainLoop().post([&] {
    order.push_back("posted");
    release.set_value();
  });
  ASSERT_TRUE(platform.runUntil([&] { return order.size() == 2; }, 10));
  EXPECT_TRUE(workedOffTheMainThread);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "answer on main"}));
  // Shows that the answer runs once: no second within the time.
  platform.runFor(0.05);
  EXPECT_EQ(order.size(), 2u);
}

}  // namespace
}  // namespace qb::platform
