// The pieces of a URL that the navigation rules look at: its scheme, its host and its explicit
// port. A small parser for "scheme:" and "scheme://[userinfo@]host[:port][/?#\...]", with no
// normalisation (no lower-casing, no default ports), so that comparisons stay exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct UrlParts {
  // Text before the first ":" when it is a valid scheme (a letter, then letters, digits, "+", "-"
  // or "."); absent otherwise.
  std::optional<std::string> scheme;
  // The authority's host, only for URLs with "//" after the scheme. An IPv6 literal keeps its
  // brackets ("[::1]"). Absent when there is no authority or its host is empty.
  std::optional<std::string> host;
  // The explicit port as a number: absent when the URL names none, when it is empty ("host:"),
  // or when it is not all digits or too large for a port (above 65535). Leading zeros are
  // allowed, so ":080" is 80.
  std::optional<std::uint16_t> port;
};

UrlParts parseUrlParts(std::string_view url);

}  // namespace qb
