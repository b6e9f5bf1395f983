// Recognising invite links of the application's own URL scheme.
//
// An invite link is the whole text
//   quillbay://join/qb2-CODE   or   quillbay://join/qb2-CODE/
// where CODE is 8 to 2000 characters from A-Z, a-z, 0-9, "_" and "-". Letters compare without
// regard to case, ASCII letters only: a non-ASCII letter never stands for an ASCII one. Nothing
// may follow (no query, no fragment, no second "/"), and the text must be shorter than 2101
// UTF-16 code units. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// Link texts this long or longer are ignored without being read.
inline constexpr std::size_t kInviteLinkLengthLimit = 2101;
inline constexpr std::size_t kInviteCodeMinLength = 8;     // after "qb2-"
inline constexpr std::size_t kInviteCodeMaxLength = 2000;  // after "qb2-"

// The invite code ("qb2-" and what follows, letters as they came) of an invite link, or nothing
// when `text` is not one.
std::optional<std::string> inviteCodeFromLink(std::string_view text);

}  // namespace qb
