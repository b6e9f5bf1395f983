/*
 * Turns a match count into the find bar's text; the delegate's method only forwards to the free
 * function, so the wording lives in one place.
 */
#include "window/find_in_page.h"

#include "host/qb_delegate.h"

namespace qb {

std::string matchCountText(std::optional<unsigned> matches) {
  // A count equal to the limit is still shown exactly; one above it reads the same as no count.
  if (!matches || *matches > platform::kFindMatchLimit) {
    return "More than " + std::to_string(platform::kFindMatchLimit) + " matches";
  }
  if (*matches == 0) return "No matches";
  if (*matches == 1) return "1 match";
  return std::to_string(*matches) + " matches";
}

std::string QBDelegate::findMatchCountText(std::optional<unsigned> matches) {
  return matchCountText(matches);
}

}  // namespace qb
