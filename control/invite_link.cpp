#include "control/invite_link.h"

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

// How many bytes the UTF-8 sequence at the start of `text` takes, or 0 when it is not a valid
// sequence (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t validSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  while (!utf8.empty()) {
    const std::size_t length = validSequenceLength(utf8);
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
