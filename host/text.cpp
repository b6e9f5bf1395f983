/*
 * Byte-wise ASCII text helpers that keep no state and ignore the locale.
 */
#include "host/text.h"

namespace qb {

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view lowerPrefix) {
  // Checked first so that text[i] below stays in range.
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != lowerPrefix[i]) return false;
  }
  return true;
}

bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // An empty folder gets no slash, or "x" would become the absolute path "/x".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace qb
