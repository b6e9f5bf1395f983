#include "control/invite_link.h"

#include "host/utf8.h"

namespace qb {
namespace {

constexpr std::string_view kLinkPrefix = "quillbay://join/";
constexpr std::string_view kCodePrefix = "qb2-";

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares without regard to ASCII case; `lowerPattern` is already lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPattern) {
  if (text.size() < lowerPattern.size()) return false;
  for (std::size_t i = 0; i < lowerPattern.size(); ++i) {
    if (asciiLower(text[i]) != lowerPattern[i]) return false;
  }
  return true;
}

bool isCodeCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  while (!utf8.empty()) {
    const std::size_t length = readUtf8Character(utf8).length;
    if (length == 0) {
      units += 1;
      utf8.remove_prefix(1);
    } else {
      units += (length == 4) ? 2 : 1;
      utf8.remove_prefix(length);
    }
  }
  return units;
}

std::optional<std::string> inviteCodeFromLink(std::string_view text) {
  // Cheap bound first: a text of at least the limit in bytes may still be short in UTF-16 units
  // only when it holds multi-byte characters, and those never match anyway.
  if (text.size() >= kInviteLinkLengthLimit && utf16Length(text) >= kInviteLinkLengthLimit) {
    return std::nullopt;
  }
  if (!startsWithIgnoringCase(text, kLinkPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kLinkPrefix.size());
  if (!startsWithIgnoringCase(rest, kCodePrefix)) return std::nullopt;

  std::size_t codeEnd = kCodePrefix.size();
  while (codeEnd < rest.size() && isCodeCharacter(rest[codeEnd])) ++codeEnd;
  const std::size_t codeLength = codeEnd - kCodePrefix.size();
  if (codeLength < kInviteCodeMinLength || codeLength > kInviteCodeMaxLength) return std::nullopt;

  const std::string_view tail = rest.substr(codeEnd);
  if (!tail.empty() && tail != "/") return std::nullopt;
  return std::string(rest.substr(0, codeEnd));
}

}  // namespace qb
