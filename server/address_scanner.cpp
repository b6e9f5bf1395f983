#include "server/address_scanner.h"

#include <algorithm>

#include "host/utf8.h"

namespace qb {

namespace {

// The fixed part every address begins with.
constexpr std::string_view kPrefix = "http://127.0.0.1:";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '-';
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
    if (isTokenChar(c)) {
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

namespace {

enum class Utf8Check { Valid, Invalid, CutAtEnd };

// Checks `bytes`; for CutAtEnd, `cutAt` is where the incomplete last character begins.
Utf8Check checkUtf8(std::string_view bytes, size_t& cutAt) {
  size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Character character = readUtf8Character(bytes.substr(i));
    if (character.kind == Utf8Character::Kind::Invalid) return Utf8Check::Invalid;
    if (character.kind == Utf8Character::Kind::Incomplete) {
      cutAt = i;
      return Utf8Check::CutAtEnd;
    }
    i += character.length;
  }
  return Utf8Check::Valid;
}

}  // namespace

std::string_view prefixOfUtf16Units(std::string_view text, size_t units) {
  size_t used = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = std::max<size_t>(1, readUtf8Character(text.substr(at)).length);
    const size_t cost = length == 4 ? 2 : 1;
    if (used + cost > units) break;
    used += cost;
    at = std::min(text.size(), at + length);
  }
  return text.substr(0, at);
}

bool isValidUtf8(std::string_view bytes) {
  size_t cutAt = 0;
  return checkUtf8(bytes, cutAt) == Utf8Check::Valid;
}

std::optional<std::string> Utf8ChunkDecoder::decode(std::string_view chunk) {
  std::string bytes;
  if (!carry_.empty()) {
    bytes = std::move(carry_);
    carry_.clear();
    // The carried start of a character must be finished by this chunk's first bytes; if it is
    // not, those carried bytes were invalid output of the previous chunk and are dropped alone.
    const std::string probe = bytes + std::string(chunk.substr(0, 4 - bytes.size()));
    const bool completes = readUtf8Character(probe).kind != Utf8Character::Kind::Invalid;
    if (!completes) bytes.clear();
  }
  bytes.append(chunk);
  size_t cutAt = 0;
  switch (checkUtf8(bytes, cutAt)) {
    case Utf8Check::Valid:
      return bytes;
    case Utf8Check::Invalid:
      return std::nullopt;
    case Utf8Check::CutAtEnd:
      carry_ = bytes.substr(cutAt);
      bytes.resize(cutAt);
      return bytes;
  }
  return std::nullopt;
}

}  // namespace qb
