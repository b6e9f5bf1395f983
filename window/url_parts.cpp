/*
 * Splits a URL into scheme, host and port in one pass from left to right, each step working on
 * what the previous one left over. parseUrlParts returns early with the pieces found so far when a
 * later one can't exist. For example, "localhost:80" gives only the scheme "localhost", since no
 * "//" follows the colon.
 */
#include "window/url_parts.h"

namespace qb {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::string> schemeOf(std::string_view url, std::size_t colon) {
  if (colon == 0 || !isAsciiLetter(url[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return std::string(url.substr(0, colon));
}

std::optional<std::uint16_t> portOf(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : digits) {
    if (!isAsciiDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checking after every digit keeps the value small, so a long run of digits can't overflow and
    // wrap round to a valid port.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

UrlParts parseUrlParts(std::string_view url) {
  UrlParts parts;
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return parts;
  parts.scheme = schemeOf(url, colon);
  if (!parts.scheme) return parts;

  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return parts;
  std::string_view authority = rest.substr(2);
  // A backslash ends the authority too, as in the web engine's own parser for web URLs; else
  // "http://elsewhere\@127.0.0.1:port/" would pass for the server.
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // The path and query are already cut off, so an '@' in them doesn't count. The last '@' ends the
  // userinfo: "a@b@h:80" leaves "h:80".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }

  std::string_view host;
  std::string_view afterHost;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return parts;  // an unterminated IPv6 literal: no host
    // Colons inside the brackets belong to the address, so the port is looked for only after the
    // ']': "[::1]:8080" splits into "[::1]" and ":8080".
    host = authority.substr(0, close + 1);
    afterHost = authority.substr(close + 1);
  } else {
    std::size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    afterHost =
        portColon == std::string_view::npos ? std::string_view{} : authority.substr(portColon);
  }
  if (!host.empty()) parts.host = std::string(host);
  if (!afterHost.empty() && afterHost.front() == ':') parts.port = portOf(afterHost.substr(1));
  return parts;
}

}  // namespace qb
