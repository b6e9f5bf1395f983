#include "control/invite_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/utf8.h"

namespace qb {
namespace {

std::string code(std::size_t length, char fill = 'a') {
  return "qb2-" + std::string(length, fill);
}
std::string link(const std::string& code) {
  return "quillbay://join/" + code;
}

struct LinkCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.name;
}

class InviteLinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(InviteLinkTable, ReadsTheCodeOrNothing) {
  EXPECT_EQ(inviteCodeFromLink(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Links, InviteLinkTable,
    ::testing::Values(
        LinkCase{"EightCodeCharacters", link(code(8)), code(8)},
        LinkCase{"SevenCodeCharacters", link(code(7)), std::nullopt},
        LinkCase{"TwoThousandCodeCharacters", link(code(2000)), code(2000)},
        LinkCase{"TwoThousandAndOneCodeCharacters", link(code(2001)), std::nullopt},
        LinkCase{"TwoThousandWithSlash", link(code(2000)) + "/", code(2000)},
        LinkCase{"AllCodeCharacterKinds", link("qb2-AZaz09_-"), "qb2-AZaz09_-"},
        LinkCase{"OneTrailingSlash", link(code(8)) + "/", code(8)},
        LinkCase{"TwoTrailingSlashes", link(code(8)) + "//", std::nullopt},
        LinkCase{"FurtherSegment", link(code(8)) + "/more", std::nullopt},
        LinkCase{"Query", link(code(8)) + "?x=1", std::nullopt},
        LinkCase{"QueryAfterSlash", link(code(8)) + "/?x=1", std::nullopt},
        LinkCase{"Fragment", link(code(8)) + "#top", std::nullopt},
        LinkCase{"Capitals", "QUILLBAY://JOIN/QB2-ABCDEFGH", "QB2-ABCDEFGH"},
        LinkCase{"MixedCaseKeepsLetters", "QuillBay://Join/Qb2-AbCdEfGh", "Qb2-AbCdEfGh"},
        LinkCase{"OtherScheme", "https://join/" + code(8), std::nullopt},
        LinkCase{"OtherHost", "quillbay://open/" + code(8), std::nullopt},
        LinkCase{"OtherPrefix", link("qb3-abcdefgh"), std::nullopt},
        LinkCase{"NoPrefix", link("abcdefghijkl"), std::nullopt},
        LinkCase{"FileUrl", "file:///home/someone/a.txt", std::nullopt},
        LinkCase{"Empty", "", std::nullopt},
        LinkCase{"LeadingSpace", " " + link(code(8)), std::nullopt},
        LinkCase{"TrailingNewline", link(code(8)) + "\n", std::nullopt},
        LinkCase{"PercentEscape", link("qb2-abcd%41efgh"), std::nullopt},
        LinkCase{"DotInCode", link("qb2-abcd.efgh"), std::nullopt},
        // A non-ASCII letter never stands for an ASCII one, case ignored or not: the Kelvin sign
        // (U+212A) is "k" only under Unicode case folding.
        LinkCase{"KelvinSignInCode", link("qb2-abcdefg\u212A"), std::nullopt},
        LinkCase{"KelvinSignInScheme", "quil\u212Abay://join/" + code(8), std::nullopt},
        LinkCase{"LongSInPrefix", link("qb2-\u017Fabcdefgh"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InviteLink, LongestLinkIsReadAndOverLongTextIsIgnored) {
  // The longest invite link has 16 + 4 + 2000 + 1 = 2021 characters; text of 2101 or more is
  // turned away before it is read.
  const std::string longest = link(code(2000)) + "/";
  ASSERT_EQ(longest.size(), 2021u);
  EXPECT_EQ(inviteCodeFromLink(longest), code(2000));
  EXPECT_FALSE(inviteCodeFromLink(longest + std::string(2101 - longest.size(), '/')));
  EXPECT_FALSE(inviteCodeFromLink(link(code(2097))));  // 2101 characters
}

TEST(InviteLink, Utf16LengthCountsUnitsNotBytes) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\u00e9"), 1u);      // 2 bytes, 1 unit
  EXPECT_EQ(utf16Length("\u20ac"), 1u);      // 3 bytes, 1 unit
  EXPECT_EQ(utf16Length("\U0001F600"), 2u);  // 4 bytes, a surrogate pair
  EXPECT_EQ(utf16Length("\xff\xfe"), 2u);    // invalid bytes count one each
  EXPECT_EQ(utf16Length("\xe2\x82"), 2u);    // a cut sequence too
  EXPECT_EQ(utf16Length("\xc0\xaf"), 2u);    // overlong form
}

}  // namespace
}  // namespace qb
