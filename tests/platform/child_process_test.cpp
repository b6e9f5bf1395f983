/*
 * Launches the child fixture through the headless platform and checks its output, its ended call
 * and how it terminated. The callbacks write into a ChildRun held by reference, and the tests wait
 * with runUntil before they read it.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/headless/headless_platform.h"
#include "tests/platform/platform_test_support.h"

namespace qb::platform {
namespace {

using headless::HeadlessPlatform;

struct ChildRun {
  std::string output;
  int endedCalls = 0;
};

SpawnResult start(HeadlessPlatform& platform, ChildRun& run, std::vector<std::string> arguments) {
  return platform.launch(
      test::childFixture(std::move(arguments)),
      {[&run](std::string chunk) { run.output += chunk; }, [&run] { ++run.endedCalls; }});
}

TEST(ChildProcess, ReportsExitCodeAndOutput) {
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"print", "3"});
  ASSERT_TRUE(result.process) << result.error->message;
  ASSERT_TRUE(platform.runUntil([&] { return run.endedCalls == 1; }, 10));
  // The ended call is not taken as proof that all output has arrived, so this waits for 21 bytes:
  // three lines of 7.
  platform.runUntil([&] { return run.output.size() == 21; }, 5);
  EXPECT_EQ(run.output, "line 0\nline 1\nline 2\n");
  EXPECT_FALSE(result.process->isRunning());
  ASSERT_TRUE(result.process->termination());
  EXPECT_EQ(result.process->termination()->reason, Termination::Reason::Exit);
  EXPECT_EQ(result.process->termination()->status, 0);
}

TEST(ChildProcess, WaitForExitAfterSigint) {
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"sleep", "30"});
  ASSERT_TRUE(result.process);
  // The signal waits for "ready", or it could reach Python while it is still starting.
  ASSERT_TRUE(platform.runUntil([&] { return run.output == "ready\n"; }, 10));
  result.process->clearTerminationHandler();
  result.process->sendSignal(SIGINT);
  EXPECT_TRUE(result.process->waitForExit(5));
  EXPECT_FALSE(result.process->isRunning());
}

}  // namespace
}  // namespace qb::platform
