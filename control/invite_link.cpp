#include "control/invite_link.h"

#include "host/text.h"
#include "host/utf8.h"

namespace qb {
namespace {

constexpr std::string_view kLinkPrefix = "quillbay://join/";
constexpr std::string_view kCodePrefix = "qb2-";

}  // namespace

std::optional<std::string> inviteCodeFromLink(std::string_view text) {
  // Cheap bound first: a text of at least the limit in bytes may still be short in UTF-16 units
  // only when it holds multi-byte characters, and those never match anyway.
  if (text.size() >= kInviteLinkLengthLimit && utf16Length(text) >= kInviteLinkLengthLimit) {
    return std::nullopt;
  }
  if (!startsWithIgnoringAsciiCase(text, kLinkPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kLinkPrefix.size());
  if (!startsWithIgnoringAsciiCase(rest, kCodePrefix)) return std::nullopt;

  std::size_t codeEnd = kCodePrefix.size();
  while (codeEnd < rest.size() && isTokenCharacter(rest[codeEnd])) ++codeEnd;
  const std::size_t codeLength = codeEnd - kCodePrefix.size();
  if (codeLength < kInviteCodeMinLength || codeLength > kInviteCodeMaxLength) return std::nullopt;

  const std::string_view tail = rest.substr(codeEnd);
  if (!tail.empty() && tail != "/") return std::nullopt;
  return std::string(rest.substr(0, codeEnd));
}

}  // namespace qb
