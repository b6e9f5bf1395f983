// Server output cut into random chunks goes through the host's incremental path (chunk decoder,
// then scanner) and through a literal reference (decode each chunk alone with the same carry-over
// rules, append, search the whole text again with a regular expression). Any difference after
// any chunk is a failure.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/utf8.h"
#include "server/address_scanner.h"

namespace {

// The reference decoder: decodes code point by code point, checking the value ranges directly.
class ReferenceDecoder {
 public:
  std::optional<std::string> decode(const std::string& chunk) {
    std::string bytes = chunk;
    if (!carry_.empty()) {
      // The carried character must be finished by the chunk, or still be cut but valid so far;
      // otherwise it was invalid and only the chunk counts.
      std::string joined = carry_ + chunk;
      carry_.clear();
      if (scanOne(joined, 0).kind != Scan::Bad) bytes = std::move(joined);
    }
    size_t at = 0;
    while (at < bytes.size()) {
      const Scan scan = scanOne(bytes, at);
      if (scan.kind == Scan::Bad) return std::nullopt;
      if (scan.kind == Scan::Short) {
        carry_ = bytes.substr(at);
        return bytes.substr(0, at);
      }
      at += scan.length;
    }
    return bytes;
  }

 private:
  struct Scan {
    enum Kind { Ok, Bad, Short } kind;
    size_t length;
  };

  // One character at `at`: complete (its length), invalid, or valid so far but cut by the end.
  static Scan scanOne(const std::string& s, size_t at) {
    const auto lead = static_cast<uint8_t>(s[at]);
    size_t length;
    uint32_t value;
    if (lead < 0x80) return {Scan::Ok, 1};
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      return {Scan::Bad, 0};
    }
    size_t k = 1;
    for (; k < length && at + k < s.size(); ++k) {
      const auto byte = static_cast<uint8_t>(s[at + k]);
      if ((byte & 0xC0) != 0x80) return {Scan::Bad, 0};
      value = (value << 6) | (byte & 0x3F);
    }
    if (k < length) {
      // Cut: valid so far only if some completion is a valid character.
      for (uint32_t tail = 0; tail < (1u << (6 * (length - k))); tail += 1) {
        const uint32_t full = (value << (6 * (length - k))) | tail;
        if (valid(full, length)) return {Scan::Short, 0};
      }
      return {Scan::Bad, 0};
    }
    return valid(value, length) ? Scan{Scan::Ok, length} : Scan{Scan::Bad, 0};
  }

  static bool valid(uint32_t value, size_t length) {
    const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length]) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    return value <= 0x10FFFF;
  }

  std::string carry_;
};

const std::vector<std::string>& alphabet() {
  static const std::vector<std::string> pieces = {"http://127.0.0.1:",
                                                  "http",
                                                  "://",
                                                  "127.0.0.1",
                                                  ":",
                                                  "0",
                                                  "9",
                                                  "/",
                                                  "a",
                                                  "Z",
                                                  "_",
                                                  "-",
                                                  "h",
                                                  "t",
                                                  "p",
                                                  ".",
                                                  " ",
                                                  "\n",
                                                  "\r",
                                                  "\xC3\xA9",
                                                  "\xE2\x82\xAC",
                                                  "\xF0\x9F\x98\x80",
                                                  "\xC3",
                                                  "\xE2\x82",
                                                  "\xF0\x9F",
                                                  "\x80",
                                                  "\xFF",
                                                  "\xED\xA0\x80",
                                                  "https://127.0.0.1:"};
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool fromAlphabet = input.ConsumeBool();

  std::vector<std::string> chunks;
  while (input.remaining_bytes() > 0 && chunks.size() < 64) {
    const size_t length = input.ConsumeIntegralInRange<size_t>(1, 48);
    std::string chunk;
    if (fromAlphabet) {
      for (size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) {
        chunk += alphabet()[input.ConsumeIntegralInRange<size_t>(0, alphabet().size() - 1)];
      }
    } else {
      chunk = input.ConsumeBytesAsString(length);
    }
    if (!chunk.empty()) chunks.push_back(std::move(chunk));
  }

  static const std::regex pattern("http://127\\.0\\.0\\.1:[0-9]+/[A-Za-z0-9_\\-]+/");
  qb::Utf8ChunkDecoder decoder;
  qb::AddressScanner scanner;
  ReferenceDecoder referenceDecoder;
  std::string referenceText;

  for (const auto& chunk : chunks) {
    const std::optional<std::string> text = decoder.decode(chunk);
    const std::optional<std::string> referenceChunk = referenceDecoder.decode(chunk);
    if (text != referenceChunk) std::abort();
    if (text) scanner.feed(*text);
    if (referenceChunk) referenceText += *referenceChunk;

    std::optional<std::string> expected;
    if (std::smatch m; std::regex_search(referenceText, m, pattern)) expected = m.str();
    if (scanner.match() != expected) std::abort();
    if (expected) break;
  }
  return 0;
}
