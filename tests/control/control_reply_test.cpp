/*
 * Checks how control messages are read and built, using plain values and no server or event loop.
 * A body becomes a reply only when it is a JSON object; otherwise the status or the failed
 * exchange becomes a failure, which in turn becomes a readable reason. A reply is then read for
 * its busy member and turned into the texts and buttons of the close question. In the other
 * direction, an address, a path and a JSON body become a POST request with its headers. Most
 * checks are tables of cases, so a new rule usually means a new row.
 */
#include "control/control_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace qb {
namespace {

using nlohmann::json;

struct BusyCase {
  const char* name;
  json value;
  bool busy;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BusyCase& c, std::ostream* out) {
  *out << c.name;
}

// The parameterised cases are listed as Values/BusyReading, which keeps them apart from the plain
// test of the same suite name below.
class BusyReading : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyReading, ReadsTheBusyMember) {
  // The value is read twice, bare and as the "busy" member of a reply, so the two functions cannot
  // drift apart.
  EXPECT_EQ(busyValue(GetParam().value), GetParam().busy) << GetParam().value.dump();
  EXPECT_EQ(replySaysBusy(json{{"busy", GetParam().value}}), GetParam().busy);
}

// Numbers are busy unless they equal zero, which includes 1e-400 because it underflows to 0.0.
// Strings are judged by their start after white space, U+00A0 and U+3000 included: a y or t in
// either case, or an optional sign and digits that are not all zero. So "-005" passes the sign and
// the zeros, meets 5 and is busy, while "0t" finds no further digit and "+-1" has a second sign,
// so neither is. Null, arrays and objects are not busy, whatever they hold.
INSTANTIATE_TEST_SUITE_P(
    Values, BusyReading,
    ::testing::Values(
        BusyCase{"True", true, true}, BusyCase{"False", false, false}, BusyCase{"One", 1, true},
        BusyCase{"Zero", 0, false}, BusyCase{"MinusTwo", -2, true},
        BusyCase{"Huge", json::parse("18446744073709551615"), true}, BusyCase{"Half", 0.5, true},
        BusyCase{"FloatZero", 0.0, false}, BusyCase{"NegativeFloatZero", -0.0, false},
        BusyCase{"TinyUnderflowsToZero", json::parse("1e-400"), false},
        BusyCase{"StringYes", "yes", true}, BusyCase{"StringY", "Y", true},
        BusyCase{"StringTrue", "true", true}, BusyCase{"StringT", "T", true},
        BusyCase{"StringNo", "no", false}, BusyCase{"StringFalse", "false", false},
        BusyCase{"StringEmpty", "", false}, BusyCase{"StringSpaces", "   ", false},
        BusyCase{"StringLeadingSpaceYes", "  \t\n yes", true},
        BusyCase{"StringNoBreakSpaceYes", "\u00a0\u3000yes", true},
        BusyCase{"StringOne", "1", true}, BusyCase{"StringNine", "9", true},
        BusyCase{"StringZero", "0", false}, BusyCase{"StringZeros", "000", false},
        BusyCase{"StringZerosThenDigit", "0007", true}, BusyCase{"StringPlusOne", "+1", true},
        BusyCase{"StringMinusZerosFive", "-005", true}, BusyCase{"StringPlusZero", "+0", false},
        BusyCase{"StringTwoSigns", "+-1", false}, BusyCase{"StringSignThenY", "+y", false},
        BusyCase{"StringZeroThenT", "0t", false}, BusyCase{"StringSpaceAfterSign", "+ 1", false},
        BusyCase{"StringTrailingText", "1 project", true},
        BusyCase{"StringOtherLetter", "busy", false},
        BusyCase{"StringFullwidthOne", "\uff11", false}, BusyCase{"Null", nullptr, false},
        BusyCase{"EmptyArray", json::array(), false},
        BusyCase{"ArrayWithTrue", json::array({true}), false},
        BusyCase{"Object", json{{"busy", true}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing reply counts as not busy, and the member's name is compared with case.
TEST(BusyReading, NoReplyOrNoMemberIsNotBusy) {
  EXPECT_FALSE(replySaysBusy(std::nullopt));
  EXPECT_FALSE(replySaysBusy(json::object()));
  EXPECT_FALSE(replySaysBusy(json{{"Busy", true}}));
}

TEST(ReplyReading, OnlyAJsonObjectIsAReply) {
  EXPECT_EQ(replyFromBody(R"({"busy": true})"), json({{"busy", true}}));
  EXPECT_EQ(replyFromBody("{}"), json::object());
  EXPECT_EQ(replyFromBody("\xef\xbb\xbf{}"), json::object());  // a leading byte-order mark
  EXPECT_EQ(replyFromBody(" {\"a\": [1, {}]} \n"), json({{"a", {1, json::object()}}}));
  // Rejected are valid JSON that is not an object, broken JSON, text after a complete object, a
  // byte that is not UTF-8 and a number too large for a double. One bad value spoils the whole
  // body; nothing is salvaged from it.
  for (const char* body :
       {"", " ", "[]", "[{}]", "\"text\"", "1", "true", "null", "plain text", "{", "{\"a\": }",
        "{} {}", "{}x", "{\"a\": \"\xff\"}", "{\"a\": 1e999}", "<html></html>"}) {
    EXPECT_EQ(replyFromBody(body), std::nullopt) << body;
  }
}

// An object body wins over the status, so even a 500 is a reply. Without an object, a status
// outside 200 to 299 is the reason, as for 302 with "[]", and within that range the body is: 204
// and 299 both give NotAnObject.
TEST(ReplyReading, AnyStatusWithAnObjectIsAReplyAndTheRestKeepTheirReason) {
  using Kind = ControlFailure::Kind;
  EXPECT_EQ(replyFromResponse(500, R"({"x": 1})").reply(), json({{"x", 1}}));
  EXPECT_EQ(replyFromResponse(500, R"({"x": 1})").failure(), std::nullopt);
  struct Case {
    int status;
    const char* body;
    ControlFailure failure;
    const char* reason;
  };
  const Case cases[] = {
      {403, "'_xsrf' argument missing", ControlFailure::httpStatus(403),
       "the server answered HTTP 403"},
      {500, "", ControlFailure::httpStatus(500), "the server answered HTTP 500"},
      {302, "[]", ControlFailure::httpStatus(302), "the server answered HTTP 302"},
      {200, "[]", ControlFailure::of(Kind::NotAnObject), "the reply was not a JSON object"},
      {204, "", ControlFailure::of(Kind::NotAnObject), "the reply was not a JSON object"},
      {299, "saved", ControlFailure::of(Kind::NotAnObject), "the reply was not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const ControlReply reply = replyFromResponse(c.status, c.body);
    EXPECT_EQ(reply.reply(), std::nullopt);
    // Must be an ASSERT, because the next lines dereference the failure.
    ASSERT_TRUE(reply.failure());
    EXPECT_EQ(*reply.failure(), c.failure);
    EXPECT_EQ(failureReason(*reply.failure()), c.reason);
  }
}

TEST(ReplyReading, AnExchangeWithoutAResponseKeepsItsReason) {
  using HttpKind = platform::HttpFailure::Kind;
  struct Case {
    platform::HttpFailure failure;
    double timeout;
    const char* reason;
  };
  const Case cases[] = {
      {{HttpKind::Refused, "Could not connect: Connection refused"},
       3.0,
       "the connection was refused"},
      {{HttpKind::TimedOut, "Operation was cancelled"}, 3.0, "no reply within 3 s"},
      {{HttpKind::TimedOut, ""}, 10.0, "no reply within 10 s"},
      {{HttpKind::TimedOut, ""}, 0.5, "no reply within 0.5 s"},
      {{HttpKind::TooLong, ""}, 10.0, "the reply was over 1 MiB"},
      {{HttpKind::Failed, "Connection terminated unexpectedly"},
       10.0,
       "the request failed: Connection terminated unexpectedly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(failureReason(failureOf(c.failure, c.timeout)), c.reason);
  }
}

TEST(ReplyReading, DeepNestingDoesNotExhaustTheStack) {
  // 200000 open and as many closing brackets, about 400 kB. A parser that calls itself for each
  // level would run out of stack here. The check asks only for has_value, since dumping such a
  // value would itself recurse.
  const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_TRUE(replyFromBody(deep).has_value());
}

TEST(ControlRequestForm, PostsCompactJsonWithOriginAndContentType) {
  const auto request =
      controlRequest("http://127.0.0.1:8123/tok_en-1/", "closing", json{{"ask", true}}, 3.0);
  EXPECT_EQ(request.method, "POST");
  // The path is appended directly to the address, which therefore has to end in a slash.
  EXPECT_EQ(request.url, "http://127.0.0.1:8123/tok_en-1/closing");
  EXPECT_EQ(request.body, R"({"ask":true})");
  EXPECT_EQ(request.timeoutSeconds, 3.0);
  using Header = std::pair<std::string, std::string>;
  // Compares the complete list in order, so an additional header fails as well. The origin is the
  // address without its token path.
  EXPECT_EQ(request.headers, (std::vector<Header>{{"Origin", "http://127.0.0.1:8123"},
                                                  {"Content-Type", "application/json"}}));
  // An empty object is still sent as "{}" and not as an empty body.
  EXPECT_EQ(controlRequest("http://127.0.0.1:1/t/", "closing", json::object(), 10).body, "{}");
}

// The port is parsed and written again, which drops the leading zero of 08080. Port 0 is kept, but
// a missing or empty port gives no origin at all.
TEST(ControlRequestForm, OriginWritesThePortAsANumber) {
  EXPECT_EQ(originOf("http://127.0.0.1:08080/t/"), "http://127.0.0.1:8080");
  EXPECT_EQ(originOf("http://127.0.0.1:0/t/"), "http://127.0.0.1:0");
  EXPECT_EQ(originOf("http://127.0.0.1/t/"), std::nullopt);
  EXPECT_EQ(originOf("http://127.0.0.1:/t/"), std::nullopt);
}

// A text from the server is used only if it is a non-empty string; numbers, null and arrays fall
// back to the default. A single space counts as a text. The project name is inserted as it is, so
// "%@ 100%" is not taken for a format.
TEST(CloseQuestion, DefaultsAndServerTexts) {
  struct Case {
    json reply;
    std::string message;
    std::string informative;
  };
  const std::string defaultMessage = "Stop and close? Your work is kept.";
  const std::string defaultInformative = "quillbay is still working.";
  const Case cases[] = {
      {json{{"busy", true}}, defaultMessage, defaultInformative},
      {json{{"busy", true}, {"question", ""}, {"project", ""}}, defaultMessage, defaultInformative},
      {json{{"busy", true}, {"question", 5}, {"project", 7}}, defaultMessage, defaultInformative},
      {json{{"busy", true}, {"question", nullptr}, {"project", json::array({"x"})}}, defaultMessage,
       defaultInformative},
      {json{{"busy", true}, {"question", "Stop the export?"}, {"project", "Garden plan"}},
       "Stop the export?", "quillbay is still working on Garden plan."},
      {json{{"busy", true}, {"question", " "}, {"project", "%@ 100%"}}, " ",
       "quillbay is still working on %@ 100%."},
  };
  for (const Case& c : cases) {
    const auto alert = closeQuestion(c.reply);
    EXPECT_EQ(alert.messageText, c.message) << c.reply.dump();
    EXPECT_EQ(alert.informativeText, c.informative) << c.reply.dump();
    // Must be an ASSERT, because the buttons are indexed below.
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].title, "Stop and close");
    EXPECT_EQ(alert.buttons[0].keyEquivalent, "");
    EXPECT_EQ(alert.buttons[1].title, "Keep working");
    // This is the Escape character, so Escape chooses the answer that lets the work go on, while
    // "Stop and close" has no key assigned.
    EXPECT_EQ(alert.buttons[1].keyEquivalent, "\x1b");
    EXPECT_FALSE(alert.accessoryText.has_value());
  }
}

}  // namespace
}  // namespace qb
