// Finding the server's base address in its output.
//
// The address is the leftmost match of http://127\.0\.0\.1:[0-9]+/[A-Za-z0-9_\-]+/ in everything
// the server printed (case matters). AddressScanner finds exactly that match while being fed the
// output piece by piece, at constant cost per byte, keeping only the bytes a match in progress
// needs, instead of searching the whole text again on every chunk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

class AddressScanner {
 public:
  // Feeds the next piece of decoded text. Returns the first match once it is complete (and on
  // every later call, the same match); nothing while none is complete.
  std::optional<std::string> feed(std::string_view text);
  // The first match found so far, if any.
  const std::optional<std::string>& match() const { return match_; }

  // The leftmost match in one whole text (used for the address file).
  static std::optional<std::string> firstMatchIn(std::string_view text);

 private:
  std::optional<std::string> match_;
  std::string candidate_;  // the bytes of a match in progress
  size_t portEnd_ = 0;     // once the port's "/" is in candidate_: its length up to there
};

}  // namespace qb
