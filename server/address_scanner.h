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

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF, no cut character at the end).
bool isValidUtf8(std::string_view bytes);

// The longest start of `text` (valid UTF-8) that is at most `units` UTF-16 code units long. A
// character beyond U+FFFF counts 2 units and is left out whole when only 1 unit is left, so
// neither a UTF-8 sequence nor a surrogate pair is ever cut.
std::string_view prefixOfUtf16Units(std::string_view text, size_t units);

// Splits a byte stream read in chunks into UTF-8 text: a multi-byte character cut at the end of a
// chunk is carried over to the next chunk instead of making the chunk invalid.
class Utf8ChunkDecoder {
 public:
  // The chunk's text, with the carried start of a character in front, and without an incomplete
  // character at its end, which is carried to the next chunk. Nothing when the chunk holds an
  // invalid sequence: such a chunk carries nothing over. Carried bytes that the next chunk does
  // not complete were invalid; they are dropped and that chunk is judged on its own.
  std::optional<std::string> decode(std::string_view chunk);

 private:
  std::string carry_;
};

}  // namespace qb
