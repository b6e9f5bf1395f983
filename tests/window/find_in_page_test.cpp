// The find bar's count as the controller words it.
#include "window/find_in_page.h"

#include <gtest/gtest.h>

#include "host/qb_delegate.h"

namespace qb::test {
namespace {

TEST(FindInPage, CountTextNamesTheMatchesUpToTheLimitAndSaysMoreBeyondIt) {
  const std::pair<std::optional<unsigned>, const char*> cases[] = {
      {0u, "No matches"},
      {1u, "1 match"},
      {2u, "2 matches"},
      {1000u, "1000 matches"},
      // More than the bar counts, however the engine says it.
      {1001u, "More than 1000 matches"},
      {4294967295u, "More than 1000 matches"},
      {std::nullopt, "More than 1000 matches"},
  };
  for (const auto& [matches, text] : cases) {
    EXPECT_EQ(matchCountText(matches), text) << matches.value_or(0);
  }
  static_assert(platform::kFindMatchLimit == 1000);
}

}  // namespace
}  // namespace qb::test
