// Small text rules the core shares, so each has one definition: ASCII case folding, the token
// characters of addresses and invite codes, and joining a path.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// Whether `text` begins with `lowerPrefix` (all lower case) without regard to ASCII case.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view lowerPrefix);

// [A-Za-z0-9_-]: the characters of the address's path segment and of an invite code.
bool isTokenCharacter(char c);

// `folder` and `name` joined by exactly the one "/" needed; just `name` when `folder` is empty.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace qb
