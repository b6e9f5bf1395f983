#include "server/address_scanner.h"

#include "host/text.h"

namespace qb {

namespace {

// The fixed part every address begins with.
constexpr std::string_view kPrefix = "http://127.0.0.1:";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// The candidate is the leftmost text that can still grow into a match. Its phase follows from
// its own bytes: inside the prefix, in the port's digits, or in the path segment.
//
// When the candidate dies, the next leftmost one must start inside it. The prefix has no part
// that is also its beginning ("h" occurs once, at the start), and digits cannot begin a match,
// so a new candidate can only start at the byte that killed it ("h"), or, when the candidate was
// in its path segment and that byte is ":", at a trailing "http" of the segment ("http:"): the
// segment's letters can spell the start of the prefix up to its first ":", never further.
std::optional<std::string> AddressScanner::feed(std::string_view text) {
  if (match_) return match_;
  for (size_t at = 0; at < text.size(); ++at) {
    if (candidate_.empty()) {
      // Nothing in progress: only an "h" can start a match.
      at = text.find('h', at);
      if (at == std::string_view::npos) break;
    }
    const char c = text[at];
    const size_t length = candidate_.size();
    if (length < kPrefix.size()) {
      if (c == kPrefix[length]) {
        candidate_.push_back(c);
      } else {
        candidate_.assign(c == 'h' ? "h" : "");
      }
      continue;
    }
    if (portEnd_ == 0) {
      // In the port: at least one digit, then "/".
      if (isDigit(c)) {
        candidate_.push_back(c);
      } else if (c == '/' && length > kPrefix.size()) {
        candidate_.push_back(c);
        portEnd_ = candidate_.size();
      } else {
        candidate_.assign(c == 'h' ? "h" : "");
      }
      continue;
    }
    // In the path segment: at least one token character, then the closing "/".
    if (isTokenCharacter(c)) {
      candidate_.push_back(c);
    } else if (c == '/' && length > portEnd_) {
      candidate_.push_back(c);
      match_ = std::move(candidate_);
      candidate_.clear();
      portEnd_ = 0;
      return match_;
    } else {
      const bool restartAtHttp =
          c == ':' && length - portEnd_ >= 4 && std::string_view(candidate_).ends_with("http");
      candidate_.assign(restartAtHttp ? "http:" : "");
      portEnd_ = 0;
    }
  }
  return std::nullopt;
}

std::optional<std::string> AddressScanner::firstMatchIn(std::string_view text) {
  AddressScanner scanner;
  return scanner.feed(text);
}

}  // namespace qb
