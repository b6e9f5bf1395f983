// The shared text rules: UTF-16 counting and cutting, ASCII case, token characters, path joins.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/text.h"
#include "host/utf8.h"

namespace qb {
namespace {

TEST(Utf16Units, PrefixNeverCutsACharacterAndCountsLikeTheLength) {
  struct Case {
    std::string_view text;
    std::size_t units;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"\u00e9\u20ac!", 2, "\u00e9\u20ac"},  // 2- and 3-byte characters: 1 unit each
      {"a\U0001F600b", 2, "a"},              // the pair is left out whole
      {"a\U0001F600b", 3, "a\U0001F600"},
      {"\xff\xfe!", 2, "\xff\xfe"},  // invalid bytes: 1 unit each
      {"ab\xe2\x82", 3, "ab\xe2"},   // a cut sequence: byte by byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::string_view prefix = prefixOfUtf16Units(c.text, c.units);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_LE(utf16Length(prefix), c.units);
    EXPECT_EQ(prefixOfUtf16Units(c.text, utf16Length(c.text)), c.text);
  }
}

TEST(TextRules, CaseTokensAndPathJoins) {
  EXPECT_TRUE(startsWithIgnoringAsciiCase("QuillBay://join", "quillbay:"));
  EXPECT_TRUE(startsWithIgnoringAsciiCase("x", ""));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("quill", "quillbay:"));
  EXPECT_FALSE(
      startsWithIgnoringAsciiCase("\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"));  // ASCII only

  for (char c : std::string("azAZ09_-")) EXPECT_TRUE(isTokenCharacter(c)) << c;
  for (char c : std::string("/:.%~ \x80")) EXPECT_FALSE(isTokenCharacter(c)) << c;

  EXPECT_EQ(joinPath("/home/me", "Downloads"), "/home/me/Downloads");
  EXPECT_EQ(joinPath("/home/me/", "Downloads"), "/home/me/Downloads");
  EXPECT_EQ(joinPath("/", "boot.py"), "/boot.py");
  EXPECT_EQ(joinPath("", "boot.py"), "boot.py");
}

}  // namespace
}  // namespace qb
