// Reading UTF-8 one character at a time, strictly: overlong forms, surrogates and values beyond
// U+10FFFF are invalid. Shared by the output decoder, the invite-link length rule and the reading
// of control replies, so all three agree on what a character is.
#pragma once

#include <cstddef>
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

}  // namespace qb
