// The application's start and end, and the events a gone delegate no longer gets.
#include <gtest/gtest.h>

#include "tests/contract/contract.h"

namespace qb::test::contract {
namespace {

using platform::TerminateReply;

// Contract: Platform::setDelegate, Platform::run, Platform::terminate,
// Delegate::applicationDidFinishLaunching, Delegate::applicationShouldTerminate,
// Delegate::applicationWillTerminate
TEST(Application, LaunchingComesFirstAndTerminateNowEndsTheRun) {
  auto delegate = std::make_shared<ContractDelegate>();
  play(delegate, [&](platform::Platform&) {
    ASSERT_FALSE(delegate->events.empty());
    EXPECT_EQ(delegate->events.front(), "launched");
  });
  ASSERT_GE(delegate->events.size(), 3u);
  EXPECT_EQ(delegate->events.back(), "will terminate");
  EXPECT_EQ(delegate->count("should terminate"), 1);
}

}  // namespace
}  // namespace qb::test::contract
