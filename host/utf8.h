// UTF-8, read strictly: overlong forms, surrogates and values beyond U+10FFFF are invalid. One
// home for the server output's decoder, the invite-link length rule, the last output lines' cut
// and the reading of control replies, so all of them agree on what a character is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct Utf8Character {
  enum class Kind {
    Valid,       // `length` bytes make `codePoint`
    Invalid,     // the first byte does not start a valid sequence
    Incomplete,  // the text ends inside a sequence whose bytes are valid so far
  };
  Kind kind = Kind::Invalid;
  std::size_t length = 0;  // bytes taken; 0 unless Valid
  char32_t codePoint = 0;
};

// The character at the start of `text`, which must not be empty.
Utf8Character readUtf8Character(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no cut character at the end either).
bool isValidUtf8(std::string_view bytes);

// The length of UTF-8 text in UTF-16 code units: 2 for a character beyond U+FFFF, 1 for any
// other character and for each byte that is not part of a valid sequence.
std::size_t utf16Length(std::string_view text);

// The longest start of `text` that is at most `units` UTF-16 code units long, counted as
// utf16Length does. A character beyond U+FFFF is left out whole when only 1 unit is left, so
// neither a UTF-8 sequence nor a surrogate pair is ever cut.
std::string_view prefixOfUtf16Units(std::string_view text, std::size_t units);

// The longest start of `text` that is at most `bytes` bytes long and does not end inside a valid
// UTF-8 sequence (a byte that is not part of one counts as a character of its own).
std::string_view prefixOfUtf8Bytes(std::string_view text, std::size_t bytes);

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
