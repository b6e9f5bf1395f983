// Child processes' promises (platform.h), run once: every backend launches through
// platform/glib, direct children and children under the guard alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/headless/headless_platform.h"
#include "platform/system.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/processes.h"
#include "tests/support/test_home.h"

namespace qb::platform {
namespace {

using headless::HeadlessPlatform;

struct ChildRun {
  std::string output;
  std::vector<std::string> chunks;
  int endedCalls = 0;
};

SpawnResult startSpec(HeadlessPlatform& platform, ChildRun& run, SpawnSpec launchSpec) {
  return platform.launch(std::move(launchSpec), {[&run](std::string chunk) {
                                                   run.output += chunk;
                                                   run.chunks.push_back(std::move(chunk));
                                                 },
                                                 [&run] { ++run.endedCalls; },
                                                 {}});
}

SpawnResult start(HeadlessPlatform& platform, ChildRun& run, std::vector<std::string> arguments) {
  return startSpec(platform, run, test::childFixture(std::move(arguments)));
}

using test::reaped;

// Contract: Platform::launch, ChildProcess::processIdentifier, ChildProcess::isRunning,
// ChildProcess::termination, ChildCallbacks::ended
TEST(ChildProcess, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> arguments;
    Termination::Reason reason;
    int status;
  };
  const Case cases[] = {
      {{"exit", "0"}, Termination::Reason::Exit, 0},
      {{"exit", "3"}, Termination::Reason::Exit, 3},
      {{"kill-self", "9"}, Termination::Reason::UncaughtSignal, 9},
      {{"kill-self", "15"}, Termination::Reason::UncaughtSignal, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    HeadlessPlatform platform;
    ChildRun run;
    auto result = start(platform, run, c.arguments);
    ASSERT_TRUE(result.process) << result.error->message;
    EXPECT_GT(result.process->processIdentifier(), 0);
    ASSERT_TRUE(platform.runUntil([&] { return run.endedCalls > 0; }, 10));
    // Shows that the end is reported once: no second report within the time.
    platform.runFor(0.05);
    EXPECT_EQ(run.endedCalls, 1);
    EXPECT_FALSE(result.process->isRunning());
    ASSERT_TRUE(result.process->termination());
    EXPECT_EQ(result.process->termination()->reason, c.reason);
    EXPECT_EQ(result.process->termination()->status, c.status);
    EXPECT_TRUE(reaped(result.process->processIdentifier()));
  }
}

// Contract: ChildCallbacks::output
TEST(ChildProcess, OutputOfBothStreamsArrivesInOrderUntilEndOfFile) {
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"print", "2000"});
  ASSERT_TRUE(result.process);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(platform.runUntil(
      [&] { return run.endedCalls == 1 && run.output.size() == expected.size(); }, 20));
  EXPECT_EQ(run.output, expected);
  for (const auto& chunk : run.chunks) EXPECT_FALSE(chunk.empty());
}

// Contract: ChildCallbacks::ended, ChildCallbacks::output
TEST(ChildProcess, TheEndIsReportedWhileAGrandchildStillHoldsTheOutputPipe) {
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"grandchild"});
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.endedCalls == 1; }, 10));
  EXPECT_EQ(run.output.find("grandchild"), std::string::npos);
  ASSERT_TRUE(
      platform.runUntil([&] { return run.output.find("grandchild\n") != std::string::npos; }, 10));
  EXPECT_EQ(run.output, "parent done\ngrandchild\n");
}

// Contract: Platform::launch
TEST(ChildProcess, ChildGetsExactlyItsEnvironmentWorkingFolderAndNullInput) {
  test::TemporaryHome home;
  HeadlessPlatform platform;
  ChildRun envRun, homeRun, stdinRun;
  auto launchSpec = test::childFixture({"env", "QB_MARK"});
  launchSpec.environment = {{"QB_MARK", "a value with = and spaces"}};
  launchSpec.workingDirectory = home.path();
  auto withMark = startSpec(platform, envRun, launchSpec);
  launchSpec.arguments.back() = "HOME";
  auto withoutHome = startSpec(platform, homeRun, launchSpec);
  auto readsStdin = start(platform, stdinRun, {"stdin"});
  ASSERT_TRUE(withMark.process && withoutHome.process && readsStdin.process);
  auto folder = std::filesystem::canonical(home.path()).string();
  // The output may come after the end: both are waited for.
  ASSERT_TRUE(platform.runUntil(
      [&] {
        return envRun.endedCalls && homeRun.endedCalls && stdinRun.endedCalls &&
               envRun.output.ends_with(folder + "\n") && homeRun.output.ends_with(folder + "\n") &&
               stdinRun.output.ends_with("\n");
      },
      10));
  EXPECT_EQ(envRun.output, "a value with = and spaces\n" + folder + "\n");
  EXPECT_EQ(homeRun.output, "<unset>\n" + folder + "\n");
  EXPECT_EQ(stdinRun.output, "''\n");
}

// Contract: Platform::launch
TEST(ChildProcess, ChildInheritsNoStrayDescriptors) {
  // A descriptor the parent holds without close-on-exec must not reach the child.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"fds"});
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.endedCalls && run.output.ends_with("\n"); }, 10));
  // 0-2 and the descriptor listing /proc/self/fd.
  EXPECT_EQ(run.output, "0 1 2 3\n");
  close(stray);
}

// Contract: SpawnSpec::childSetup
TEST(ChildProcess, ChildSetupRunsInTheChildBeforeExec) {
  test::TemporaryHome home;
  static std::string marker;
  marker = home.path() + "/setup-ran";
  HeadlessPlatform platform;
  ChildRun run;
  auto launchSpec = test::childFixture({"exit", "0"});
  launchSpec.childSetup = [](void* data) {
    int fd = open(static_cast<const char*>(data), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
  };
  launchSpec.childSetupData = marker.data();
  auto result = startSpec(platform, run, launchSpec);
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.endedCalls == 1; }, 10));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// Contract: Platform::launch
TEST(ChildProcess, LaunchFailureGivesTheGlibErrorDomainAndCode) {
  HeadlessPlatform platform;
  ChildRun run;
  auto launchSpec = test::childFixture({});
  launchSpec.executable = "/nonexistent/python3";
  auto missing = startSpec(platform, run, launchSpec);
  EXPECT_FALSE(missing.process);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->domain, "g-exec-error-quark");
  EXPECT_EQ(missing.error->code, 8);  // G_SPAWN_ERROR_NOENT
  EXPECT_FALSE(missing.error->message.empty());

  launchSpec.executable = "python3";  // no PATH search
  auto relative = startSpec(platform, run, launchSpec);
  EXPECT_FALSE(relative.process);
  ASSERT_TRUE(relative.error);
  EXPECT_EQ(relative.error->domain, "g-exec-error-quark");

  launchSpec.executable = test::kPython;
  launchSpec.workingDirectory = "/nonexistent-folder";
  auto badFolder = startSpec(platform, run, launchSpec);
  EXPECT_FALSE(badFolder.process);
  ASSERT_TRUE(badFolder.error);
  EXPECT_EQ(badFolder.error->domain, "g-exec-error-quark");
  EXPECT_EQ(badFolder.error->code, 2);  // G_SPAWN_ERROR_CHDIR
  // Shows that a failed start reports no end: none within the time.
  platform.runFor(0.05);
  EXPECT_EQ(run.endedCalls, 0);
}

// Contract: ChildProcess::waitForExit, ChildProcess::requestStop, ChildProcess::terminate,
// ChildProcess::isRunning
TEST(ChildProcess, WaitForExitReturnsWhenTheChildEndsAndReapsIt) {
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"sleep", "30"});
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.output == "ready\n"; }, 10));
  EXPECT_TRUE(result.process->isRunning());
  result.process->requestStop(StopRequest::Interrupt);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(result.process->waitForExit(20));
  auto waited = std::chrono::steady_clock::now() - begin;
  // Far below the 20 s deadline: the wait wakes when the child ends.
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_FALSE(result.process->isRunning());
  ASSERT_TRUE(result.process->termination());
  EXPECT_EQ(result.process->termination()->status, 0);
  int pid = result.process->processIdentifier();
  EXPECT_TRUE(reaped(pid)) << "reaped before the loop ran again";
  // The end is still reported, once, from the loop; later signals go nowhere.
  EXPECT_EQ(run.endedCalls, 0);
  ASSERT_TRUE(platform.runUntil([&] { return run.endedCalls == 1; }, 5));
  result.process->terminate();
  // Shows that the later signal reports nothing: no second end within the time.
  platform.runFor(0.05);
  EXPECT_EQ(run.endedCalls, 1);
}

// Contract: ChildProcess::waitForExit, ChildProcess::clearTerminationHandler,
// ChildProcess::terminate
TEST(ChildProcess, WaitForExitGivesUpAtTheDeadlineForAChildThatIgnoresSigint) {
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"ignore-sigint"});
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.output == "ready\n"; }, 10));
  result.process->clearTerminationHandler();
  result.process->requestStop(StopRequest::Interrupt);
  EXPECT_FALSE(result.process->waitForExit(0.3));
  EXPECT_TRUE(result.process->isRunning());
  // SIGTERM without waiting: the loop still reaps the child, unreported.
  result.process->terminate();
  int pid = result.process->processIdentifier();
  ASSERT_TRUE(platform.runUntil([&] { return reaped(pid); }, 10));
  // Shows that the end stays unreported: no report within the time.
  platform.runFor(0.05);
  EXPECT_EQ(run.endedCalls, 0);
  ASSERT_TRUE(result.process->termination());
  EXPECT_EQ(result.process->termination()->reason, Termination::Reason::UncaughtSignal);
  EXPECT_EQ(result.process->termination()->status, SIGTERM);
}

// Contract: ChildProcess::clearTerminationHandler
TEST(ChildProcess, ClearedTerminationHandlerStillReapsTheChild) {
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"sleep", "30"});
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.output == "ready\n"; }, 10));
  result.process->clearTerminationHandler();
  result.process->terminate();
  int pid = result.process->processIdentifier();
  // Only the loop runs here (no waitForExit): the child watch reaps.
  ASSERT_TRUE(platform.runUntil([&] { return result.process->termination().has_value(); }, 10));
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(run.endedCalls, 0);
}

// Contract: Platform::launch
TEST(ChildProcess, DestroyedObjectReportsNothingButTheChildIsStillReaped) {
  HeadlessPlatform platform;
  ChildRun run;
  auto result = start(platform, run, {"sleep", "30"});
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.output == "ready\n"; }, 10));
  int pid = result.process->processIdentifier();
  result.process.reset();
  kill(pid, SIGTERM);
  ASSERT_TRUE(platform.runUntil([&] { return reaped(pid); }, 10));
  EXPECT_EQ(run.endedCalls, 0);
}

// Contract: ChildCallbacks::output
TEST(ChildProcess, CallbacksMayDestroyTheProcessObject) {
  HeadlessPlatform platform;
  std::unique_ptr<ChildProcess> process;
  int chunks = 0;
  auto result = platform.launch(test::childFixture({"print", "500"}), {[&](std::string) {
                                                                         ++chunks;
                                                                         process.reset();
                                                                       },
                                                                       [] {},
                                                                       {}});
  ASSERT_TRUE(result.process);
  int pid = result.process->processIdentifier();
  process = std::move(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return chunks > 0 && reaped(pid); }, 10));
  // Shows that no chunk follows the one taken: none within the time.
  platform.runFor(0.05);
  EXPECT_EQ(chunks, 1);
}

// Each request as firm as it says: the fixture finishes on an interrupt (exit 0), and ends by
// the signal of the other two.
// Contract: ChildProcess::requestStop, ChildProcess::termination
TEST(ChildProcess, EachStopRequestEndsTheChildAsItSays) {
  struct Case {
    StopRequest request;
    Termination::Reason reason;
    int status;
  };
  const Case cases[] = {
      {StopRequest::Interrupt, Termination::Reason::Exit, 0},
      {StopRequest::Terminate, Termination::Reason::UncaughtSignal, SIGTERM},
      {StopRequest::Kill, Termination::Reason::UncaughtSignal, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.request));
    HeadlessPlatform platform;
    ChildRun run;
    auto result = start(platform, run, {"sleep", "30"});
    ASSERT_TRUE(result.process);
    ASSERT_TRUE(platform.runUntil([&] { return run.output == "ready\n"; }, 10));
    result.process->requestStop(c.request);
    ASSERT_TRUE(platform.runUntil([&] { return run.endedCalls == 1; }, 10));
    ASSERT_TRUE(result.process->termination());
    EXPECT_EQ(result.process->termination()->reason, c.reason);
    EXPECT_EQ(result.process->termination()->status, c.status);
  }
}

// ---- children under the guard ---------------------------------------------------------------

struct GuardedRun {
  ChildRun child;
  std::vector<Termination> guardEnds;
};

SpawnResult startGuarded(HeadlessPlatform& platform, GuardedRun& run, const std::string& address) {
  SpawnSpec launchSpec = test::childFixture({"sleep", "30"});
  launchSpec.guard = SpawnSpec::Guard{test::kGuardProgram, 0.5, address};
  return platform.launch(
      std::move(launchSpec),
      {[&run](std::string chunk) { run.child.output += chunk; }, [&run] { ++run.child.endedCalls; },
       [&run](Termination guardEnd) { run.guardEnds.push_back(guardEnd); }});
}

// The process object stands for the child, not for the guard between them: its pid, its end.
// Contract: Platform::launch, ChildProcess::processIdentifier, ChildProcess::requestStop,
// ChildProcess::termination, ChildCallbacks::ended
TEST(GuardedChild, StandsForTheChildItselfAndItsExactEnd) {
  test::TemporaryHome home;
  HeadlessPlatform platform;
  GuardedRun run;
  auto result = startGuarded(platform, run, home.path() + "/address");
  ASSERT_TRUE(result.process) << result.error->message;
  ASSERT_TRUE(platform.runUntil([&] { return run.child.output == "ready\n"; }, 10));
  const int child = result.process->processIdentifier();
  EXPECT_NE(test::commandLine(child).find("platform_child.py sleep"), std::string::npos)
      << test::commandLine(child);
  // Its parent is the guard, this process's child.
  const auto info = test::processInfo(child);
  ASSERT_TRUE(info);
  EXPECT_NE(info->parent, getpid());
  EXPECT_EQ(test::processInfo(info->parent)->parent, getpid());
  EXPECT_TRUE(result.process->isRunning());

  result.process->requestStop(StopRequest::Terminate);
  ASSERT_TRUE(platform.runUntil([&] { return run.child.endedCalls == 1; }, 10));
  EXPECT_FALSE(result.process->isRunning());
  ASSERT_TRUE(result.process->termination());
  EXPECT_EQ(result.process->termination()->reason, Termination::Reason::UncaughtSignal);
  EXPECT_EQ(result.process->termination()->status, SIGTERM);
  // Shows that the end is told once and the guard's end not at all: nothing more within the time.
  platform.runFor(0.05);
  EXPECT_EQ(run.child.endedCalls, 1);
  EXPECT_TRUE(run.guardEnds.empty());
}

// A guard that dies first is told with its own end; the child is no longer the caller's to
// stop, and the road (here the interrupt that came with the guard's death) still ends it.
// Contract: ChildCallbacks::guardEnded, ChildProcess::isRunning, ChildProcess::termination,
// ChildProcess::waitForExit
TEST(GuardedChild, AGuardThatEndsFirstIsToldAndTheChildStillEnds) {
  test::TemporaryHome home;
  const std::string address = home.path() + "/address";
  HeadlessPlatform platform;
  GuardedRun run;
  auto result = startGuarded(platform, run, address);
  ASSERT_TRUE(result.process) << result.error->message;
  ASSERT_TRUE(platform.runUntil([&] { return run.child.output == "ready\n"; }, 10));
  const int child = result.process->processIdentifier();
  const int guard = test::processInfo(child)->parent;
  std::ofstream(address) << "a token";

  ASSERT_EQ(kill(guard, SIGKILL), 0);
  EXPECT_TRUE(result.process->waitForExit(10));
  EXPECT_FALSE(result.process->isRunning());
  EXPECT_FALSE(result.process->termination());
  ASSERT_TRUE(platform.runUntil([&] { return run.guardEnds.size() == 1; }, 10));
  EXPECT_EQ(run.guardEnds[0].reason, Termination::Reason::UncaughtSignal);
  EXPECT_EQ(run.guardEnds[0].status, SIGKILL);
  EXPECT_TRUE(test::runsNoMore(child, 10)) << test::processStatus(child);
  ASSERT_TRUE(platform.runUntil([&] { return !std::filesystem::exists(address); }, 10));
  // Shows that the child's own end is never told, nor the guard's twice: nothing within the time.
  platform.runFor(0.05);
  EXPECT_EQ(run.child.endedCalls, 0);
  EXPECT_EQ(run.guardEnds.size(), 1u);
  EXPECT_FALSE(result.process->termination());
}

}  // namespace
}  // namespace qb::platform
