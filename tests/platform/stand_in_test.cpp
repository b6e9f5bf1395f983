// The window's stand-in on its own, running the child fixture as its host: the host leads a
// process group of its own and learns the stand-in's pid; the quit signals are passed on; the
// stand-in ends as the host ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/headless/headless_platform.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/processes.h"

namespace qb::platform {
namespace {

using headless::HeadlessPlatform;

// Filled by the launch callbacks, which hold references to it, so it must outlive the child's run.
// Output and end arrive only while the platform's loop is pumped.
struct StandInRun {
  std::string output;
  bool ended = false;
};

// Wraps the child fixture's command in the driver. For the fixture arguments exit and 3, the
// driver receives the interpreter's path, "python3", "-B", the script, "exit" and "3". The first
// names the program to run, and the rest becomes the host's argument list, starting with its
// argv[0].
SpawnResult startStandIn(HeadlessPlatform& platform, StandInRun& run,
                         std::vector<std::string> fixtureArguments) {
  SpawnSpec command = test::childFixture({});
  // stand_in_driver PROGRAM ARGV0 [ARGUMENTS...]
  std::vector<std::string> arguments{test::kPython, "python3"};
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  arguments.insert(arguments.end(), fixtureArguments.begin(), fixtureArguments.end());
  command.executable = QB_STAND_IN_DRIVER;
  command.arguments = arguments;
  return platform.launch(
      std::move(command),
      {[&run](std::string chunk) { run.output += chunk; }, [&run] { run.ended = true; }, {}});
}

using test::processStatus;

// Gives 0 for a process that cannot be found. No real process id is 0 here, so a vanished host
// fails the comparison with its own id.
int groupOf(int pid) {
  auto info = test::processInfo(pid);
  return info ? info->group : 0;
}

// Compares the parent because the list of descendants can also hold grandchildren. Gives 0 when
// there is no direct child.
int onlyChildOf(int pid) {
  for (int child : test::descendants(pid)) {
    if (auto info = test::processInfo(child); info && info->parent == pid) return child;
  }
  return 0;
}

TEST(StandIn, EndsAsTheHostEnded) {
  struct Case {
    std::vector<std::string> arguments;
    Termination::Reason reason;
    int status;
  };
  const Case cases[] = {
      {{"exit", "0"}, Termination::Reason::Exit, 0},
      {{"exit", "3"}, Termination::Reason::Exit, 3},
      {{"kill-self", "9"}, Termination::Reason::UncaughtSignal, 9},
      {{"kill-self", "11"}, Termination::Reason::UncaughtSignal, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    HeadlessPlatform platform;
    StandInRun run;
    auto result = startStandIn(platform, run, c.arguments);
    ASSERT_TRUE(result.process) << result.error->message;
    ASSERT_TRUE(platform.runUntil([&] { return run.ended; }, 10));
    ASSERT_TRUE(result.process->termination());
    EXPECT_EQ(result.process->termination()->reason, c.reason);
    EXPECT_EQ(result.process->termination()->status, c.status);
  }
}

TEST(StandIn, TheHostLeadsItsOwnGroupAndKnowsItsStandIn) {
  HeadlessPlatform platform;
  StandInRun run;
  auto result = startStandIn(platform, run, {"env", "QUILLBAY_STAND_IN"});
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.ended; }, 10));
  EXPECT_EQ(run.output, std::to_string(result.process->processIdentifier()) + "\n/\n");

  StandInRun sleeping;
  auto second = startStandIn(platform, sleeping, {"sleep", "30"});
  ASSERT_TRUE(second.process);
  // "ready" comes from the host, so by now it is running and its process group can be looked up.
  ASSERT_TRUE(platform.runUntil([&] { return sleeping.output == "ready\n"; }, 10));
  int standIn = second.process->processIdentifier();
  int host = onlyChildOf(standIn);
  ASSERT_GT(host, 0);
  EXPECT_EQ(groupOf(host), host);
  EXPECT_NE(groupOf(standIn), host);
  second.process->terminate();
  ASSERT_TRUE(platform.runUntil([&] { return sleeping.ended; }, 10));
}

// What the host leaves in its group (the web engine's helpers, in the window) ends with it: at
// once after a host that was killed, after a short grace after one that exited.
TEST(StandIn, WhatTheHostsGroupLeftEndsWithIt) {
  for (const char* how : {"kill", "exit"}) {
    SCOPED_TRACE(how);
    HeadlessPlatform platform;
    StandInRun run;
    auto result = startStandIn(platform, run, {"leave-helper", how});
    ASSERT_TRUE(result.process);
    ASSERT_TRUE(platform.runUntil([&] { return run.ended; }, 10)) << run.output;
    int helper = 0;
    ASSERT_EQ(std::sscanf(run.output.c_str(), "helper %d", &helper), 1) << run.output;
    // The stand-in ends only once the helper has.
    EXPECT_TRUE(test::runsNoMore(helper)) << processStatus(helper);
  }
}

// SIGINT reaches the host (which ends 0 on it); SIGTERM and SIGHUP reach it too and end
// it by that signal; the stand-in follows each time.
TEST(StandIn, PassesQuitSignalsOn) {
  struct Case {
    int signal;
    Termination::Reason reason;
    int status;
  };
  const Case cases[] = {
      {SIGINT, Termination::Reason::Exit, 0},
      {SIGTERM, Termination::Reason::UncaughtSignal, SIGTERM},
      {SIGHUP, Termination::Reason::UncaughtSignal, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    HeadlessPlatform platform;
    StandInRun run;
    auto result = startStandIn(platform, run, {"sleep", "30"});
    ASSERT_TRUE(result.process);
    ASSERT_TRUE(platform.runUntil([&] { return run.output == "ready\n"; }, 10));
    int host = onlyChildOf(result.process->processIdentifier());
    // SIGHUP is no stop request of the interface: sent by pid, the stand-in still running.
    kill(result.process->processIdentifier(), c.signal);
    ASSERT_TRUE(platform.runUntil([&] { return run.ended; }, 10))
        << run.output << "stand-in:\n"
        << processStatus(result.process->processIdentifier()) << "host:\n"
        << processStatus(host);
    ASSERT_TRUE(result.process->termination());
    EXPECT_EQ(result.process->termination()->reason, c.reason);
    EXPECT_EQ(result.process->termination()->status, c.status);
    EXPECT_TRUE(test::reaped(host));
  }
}

// Starting the driver works, so launch reports a process and no error. The failure happens one
// step later, when the driver tries to start the missing program, and shows up as exit status 1
// and a message in the output.
TEST(StandIn, AHostThatCannotStartIsSaidAndEndsIt) {
  HeadlessPlatform platform;
  StandInRun run;
  SpawnSpec command = test::childFixture({});
  command.executable = QB_STAND_IN_DRIVER;
  command.arguments = {"/nonexistent/quillbay", "quillbay"};
  auto result = platform.launch(
      std::move(command),
      {[&run](std::string chunk) { run.output += chunk; }, [&run] { run.ended = true; }, {}});
  ASSERT_TRUE(result.process);
  ASSERT_TRUE(platform.runUntil([&] { return run.ended; }, 10));
  EXPECT_EQ(result.process->termination()->status, 1);
  EXPECT_EQ(run.output, "quillbay: couldn't start the window: No such file or directory\n");
}

}  // namespace
}  // namespace qb::platform
