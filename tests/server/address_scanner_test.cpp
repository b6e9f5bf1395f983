/*
 * Tests two stream readers that take their input in arbitrary pieces: a scanner that finds the
 * first loopback address with a port and one path segment, and a decoder that turns byte chunks
 * into valid UTF-8. In both, state carried from one call to the next is the hard part. The scanner
 * is therefore fed the same text whole, cut in two at every position, and in random pieces checked
 * against a regular expression. The decoder is fed characters cut between chunks, and invalid
 * bytes before and after such cuts.
 */
#include "server/address_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "host/utf8.h"

namespace qb {
namespace {

// An empty match means that the text holds no address.
struct ScanCase {
  const char* name;
  std::string text;
  std::optional<std::string> match;
};

const std::vector<ScanCase>& scanCases() {
  static const std::vector<ScanCase> cases = {
      {"plain", "http://127.0.0.1:8080/abc/", "http://127.0.0.1:8080/abc/"},
      {"surrounded by text", "serving on http://127.0.0.1:5/x_Y-9/ now\n",
       "http://127.0.0.1:5/x_Y-9/"},
      {"further path segments are cut off", "http://127.0.0.1:80/tok/more/path/",
       "http://127.0.0.1:80/tok/"},
      {"first of two", "a http://127.0.0.1:1/one/ b http://127.0.0.1:2/two/",
       "http://127.0.0.1:1/one/"},
      {"prefix restarted inside the port", "http://127.0.0.1:http://127.0.0.1:80/a/",
       "http://127.0.0.1:80/a/"},
      {"prefix restarted inside the segment", "http://127.0.0.1:80/http://127.0.0.1:81/b/",
       "http://127.0.0.1:81/b/"},
      {"segment ending in http before the colon", "http://127.0.0.1:80/xhttp://127.0.0.1:1/c/",
       "http://127.0.0.1:1/c/"},
      {"doubled h", "hhttp://127.0.0.1:9/d/", "http://127.0.0.1:9/d/"},
      {"doubled scheme", "http://http://127.0.0.1:9/e/", "http://127.0.0.1:9/e/"},
      {"address in parentheses", "(http://127.0.0.1:9/f/)", "http://127.0.0.1:9/f/"},
      {"after multi-byte text", "\xC3\xA9t\xC3\xA9 http://127.0.0.1:9/g/", "http://127.0.0.1:9/g/"},
      {"https", "https://127.0.0.1:80/abc/", std::nullopt},
      {"localhost", "http://localhost:80/abc/", std::nullopt},
      {"other host", "http://127.0.0.2:80/abc/", std::nullopt},
      {"dots are literal", "http://127x0.0.1:80/abc/", std::nullopt},
      {"no closing slash", "http://127.0.0.1:80/abc", std::nullopt},
      {"no closing slash, then a newline", "http://127.0.0.1:80/abc\n/", std::nullopt},
      {"no port", "http://127.0.0.1:/abc/", std::nullopt},
      {"no segment", "http://127.0.0.1:80//", std::nullopt},
      {"upper-case scheme", "HTTP://127.0.0.1:80/abc/", std::nullopt},
      {"dot in segment", "http://127.0.0.1:80/a.b/", std::nullopt},
      {"empty", "", std::nullopt},
  };
  return cases;
}

TEST(AddressScanner, FindsTheLeftmostMatchOfEachCaseWholeAndAtEverySplit) {
  for (const auto& c : scanCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddressScanner::firstMatchIn(c.text), c.match);
    // Both ends are included, so one of the two pieces may be empty. The second feed must give the
    // match wherever the cut falls, even when the first piece held the whole address, because the
    // scanner repeats what it has found.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      AddressScanner scanner;
      auto first = scanner.feed(std::string_view(c.text).substr(0, cut));
      auto second = scanner.feed(std::string_view(c.text).substr(cut));
      EXPECT_EQ(second, c.match) << "cut at " << cut;
      EXPECT_EQ(scanner.match(), c.match);
      // Most cuts leave the first piece without a complete address. If it does report one, that
      // must already be the final answer, not a shorter or later candidate.
      if (first) {
        EXPECT_EQ(first, c.match);
      }
    }
  }
}

TEST(AddressScanner, KeepsItsFirstMatchForLaterInput) {
  AddressScanner scanner;
  // No match yet: the segment could still go on, and only the closing slash completes it. The
  // slash that opens the next piece does so, and the second address there is ignored.
  EXPECT_FALSE(scanner.feed("http://127.0.0.1:1/a"));
  EXPECT_EQ(scanner.feed("/ then http://127.0.0.1:2/b/"), "http://127.0.0.1:1/a/");
  EXPECT_EQ(scanner.feed("anything"), "http://127.0.0.1:1/a/");
}

TEST(AddressScanner, AgreesWithTheRegexOnRandomTextFedInRandomPieces) {
  // States the accepted form independently of the scanner. The segment cannot contain a slash, so
  // a match ends at the first slash after it.
  const std::regex pattern("http://127\\.0\\.0\\.1:[0-9]+/[A-Za-z0-9_\\-]+/");
  const std::vector<std::string> pieces = {"http://127.0.0.1:",
                                           "http",
                                           "://",
                                           "127.0.0.1",
                                           ":",
                                           "8",
                                           "/",
                                           "a",
                                           "_-",
                                           "h",
                                           ".",
                                           " ",
                                           "\n",
                                           "ttp",
                                           "0",
                                           "x/"};
  // The fixed seed repeats the same texts and cuts on each run with the same standard library, so
  // a failing round can be reproduced.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 14)(random);
    for (int i = 0; i < count; ++i) {
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
    }
    std::optional<std::string> expected;
    if (std::smatch m; std::regex_search(text, m, pattern)) expected = m.str();

    AddressScanner scanner;
    std::optional<std::string> got;
    for (size_t at = 0; at < text.size();) {
      const size_t size = std::uniform_int_distribution<size_t>(1, 6)(random);
      // substr shortens the last piece to what is left. at may then step past the end, which ends
      // the loop.
      got = scanner.feed(std::string_view(text).substr(at, size));
      at += size;
    }
    ASSERT_EQ(scanner.match(), expected) << "text: " << text;
    if (!text.empty()) {
      ASSERT_EQ(got, expected);
    }
  }
}

// texts[i] is what the decoder must return for chunks[i]. An empty string means that nothing is
// complete yet; no value means that the chunk was invalid.
struct DecodeCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::optional<std::string>> texts;
};

// A character cut at the end of a chunk is held back and joined to the next one: "a\xC3" gives
// "a", and "\xA9z" then gives "\xC3\xA9z". If the next chunk does not complete it, only the held
// bytes are lost, so "bc" still comes through. An invalid chunk leaves nothing held: after
// "\xFF\xC3" the byte "\xA9" stands alone and is invalid too.
TEST(Utf8ChunkDecoder, CarriesCutCharactersAndLeavesOutInvalidChunks) {
  // Only a cut that could still become a valid character may be held. "\xE0" must be followed by a
  // byte from A0 to BF, so "\xE0\x80" is rejected at once instead of waiting for a third byte.
  const std::vector<DecodeCase> cases = {
      {"ascii", {"ab", "cd"}, {"ab", "cd"}},
      {"two-byte character cut", {"a\xC3", "\xA9z"}, {"a", "\xC3\xA9z"}},
      {"four-byte character cut twice",
       {"x\xF0\x9F", "\x98", "\x80y"},
       {"x", "", "\xF0\x9F\x98\x80y"}},
      {"three-byte character cut after its lead", {"\xE2", "\x82\xAC"}, {"", "\xE2\x82\xAC"}},
      {"invalid byte inside", {"ok", "a\xFFz", "ok"}, {"ok", std::nullopt, "ok"}},
      {"invalid chunk carries nothing", {"\xFF\xC3", "\xA9"}, {std::nullopt, std::nullopt}},
      {"carry not completed is dropped alone", {"a\xC3", "bc"}, {"a", "bc"}},
      {"carry not completed, chunk invalid too", {"a\xE2\x82", "\xFF"}, {"a", std::nullopt}},
      {"overlong form", {"\xC0\xAF"}, {std::nullopt}},
      {"surrogate", {"\xED\xA0\x80"}, {std::nullopt}},
      {"above U+10FFFF", {"\xF4\x90\x80\x80"}, {std::nullopt}},
      {"overlong cut is not carried", {"\xE0\x80"}, {std::nullopt}},
      {"lone continuation", {"\x80"}, {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case, because bytes held from one case would change the first result
    // of the next.
    Utf8ChunkDecoder decoder;
    ASSERT_EQ(c.chunks.size(), c.texts.size());
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(decoder.decode(c.chunks[i]), c.texts[i]) << "chunk " << i;
    }
  }
}

TEST(Utf8ChunkDecoder, ValidatesWholeTexts) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("h\xC3\xA9 \xF0\x9F\x98\x80"));
  // A whole text has no next chunk, so the cut character that the decoder would hold back makes it
  // invalid here.
  EXPECT_FALSE(isValidUtf8("cut \xC3"));
  EXPECT_FALSE(isValidUtf8("\xFE"));
}

}  // namespace
}  // namespace qb
