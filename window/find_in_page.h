// Find in page: what the find bar says of the matches it counted.
#pragma once

#include <optional>
#include <string>

namespace qb {

// "No matches", "1 match", "N matches"; with nothing (more than the bar counts,
// platform::kFindMatchLimit) "More than 1000 matches".
std::string matchCountText(std::optional<unsigned> matches);

}  // namespace qb
