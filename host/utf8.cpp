#include "host/utf8.h"

#include <algorithm>
#include <limits>

namespace qb {

Utf8Character readUtf8Character(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {Utf8Character::Kind::Valid, 1, lead};

  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's narrowed range rules out overlong forms, surrogates and values beyond
  // U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == text.size()) return {Utf8Character::Kind::Incomplete, 0, 0};
    const unsigned char next = byte(i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return {};
    value = (value << 6) | (next & 0x3F);
  }
  return {Utf8Character::Kind::Valid, length, value};
}

namespace {

enum class Utf8Check { Valid, Invalid, CutAtEnd };

// Checks `bytes`; for CutAtEnd, `cutAt` is where the incomplete last character begins.
Utf8Check checkUtf8(std::string_view bytes, std::size_t& cutAt) {
  std::size_t i = 0;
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

struct Utf16Count {
  std::size_t bytes = 0;  // how much of the text was counted
  std::size_t units = 0;
};

// Counts the start of `text` up to `limit` UTF-16 units, stopping before a character that would
// go beyond it.
Utf16Count countUtf16Units(std::string_view text, std::size_t limit) {
  Utf16Count count;
  while (count.bytes < text.size()) {
    // An invalid or cut sequence counts its first byte as 1 unit.
    const std::size_t length =
        std::max<std::size_t>(1, readUtf8Character(text.substr(count.bytes)).length);
    const std::size_t cost = length == 4 ? 2 : 1;
    if (count.units + cost > limit) break;
    count.units += cost;
    count.bytes += length;
  }
  return count;
}

}  // namespace

std::size_t utf16Length(std::string_view text) {
  return countUtf16Units(text, std::numeric_limits<std::size_t>::max()).units;
}

std::string_view prefixOfUtf16Units(std::string_view text, std::size_t units) {
  return text.substr(0, countUtf16Units(text, units).bytes);
}

std::string_view prefixOfUtf8Bytes(std::string_view text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = std::max<std::size_t>(1, readUtf8Character(text.substr(end)).length);
    if (end + length > bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t cutAt = 0;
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
  std::size_t cutAt = 0;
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
