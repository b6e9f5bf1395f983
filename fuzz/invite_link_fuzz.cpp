// The hand-written invite link matcher against PCRE2 running the link pattern itself: case
// ignored for ASCII letters only (8-bit, no Unicode), "$" only at the very end. The text length
// rule (shorter than 2101 UTF-16 units) is applied in front of the expression, as the host does.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "control/invite_link.h"
#include "host/utf8.h"

namespace {

pcre2_code* compiledPattern() {
  static pcre2_code* code = [] {
    static const char kPattern[] = "^quillbay://join/(qb2-[A-Za-z0-9_\\-]{8,2000})/?$";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                      PCRE2_CASELESS | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (!compiled) std::abort();
    return compiled;
  }();
  return code;
}

std::optional<std::string> referenceMatch(std::string_view text) {
  if (qb::utf16Length(text) >= qb::kInviteLinkLengthLimit) return std::nullopt;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(compiledPattern(), nullptr);
  const int found = pcre2_match(compiledPattern(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                                text.size(), 0, 0, match, nullptr);
  std::optional<std::string> code;
  if (found >= 2) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
    code = std::string(text.substr(ovector[2], ovector[3] - ovector[2]));
  } else if (found != PCRE2_ERROR_NOMATCH) {
    std::fprintf(stderr, "pcre2_match failed: %d\n", found);
    std::abort();
  }
  pcre2_match_data_free(match);
  return code;
}

// Reference count of UTF-16 units of UTF-8 text, by the lead byte of each well-formed character.
std::size_t referenceUtf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    const unsigned c = b(0);
    std::size_t length = 1, add = 1;
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2) && !(c == 0xE0 && b(1) < 0xA0) &&
               !(c == 0xED && b(1) > 0x9F)) {
      length = 3;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3) &&
               !(c == 0xF0 && b(1) < 0x90) && !(c == 0xF4 && b(1) > 0x8F)) {
      length = 4;
      add = 2;
    }
    units += add;
    i += length;
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Most random inputs fail at the first byte; make the link's head likely so the interesting
  // part, the code and its end, gets explored.
  if (!text.empty() && (text[0] & 1)) text = "quillbay://join/qb2-" + text.substr(1);

  if (qb::utf16Length(text) != referenceUtf16Length(text)) {
    std::fprintf(stderr, "utf16Length differs\n");
    std::abort();
  }
  const std::optional<std::string> mine = qb::inviteCodeFromLink(text);
  const std::optional<std::string> reference = referenceMatch(text);
  if (mine != reference) {
    std::fprintf(stderr, "matcher: %s, PCRE2: %s\n", mine ? mine->c_str() : "(none)",
                 reference ? reference->c_str() : "(none)");
    std::abort();
  }
  return 0;
}
