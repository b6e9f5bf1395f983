// Invite links, end to end: links handed to the application reach the launched fixture server
// as "invite" requests.
#include <string>
#include <vector>

#include "tests/control/control_harness.h"

namespace qb::test {
namespace {

using nlohmann::json;
using Notes = std::vector<std::string>;

// Tests compare notes as whole strings, so this must match the controller's text to the letter.
const char* const kIgnored = "a quillbay:// link that isn't an invite was ignored";

// The length counts only what follows the prefix: code(8) is "qb2-aaaaaaaa", 12 characters in all.
std::string code(std::size_t length, char fill = 'a') {
  return "qb2-" + std::string(length, fill);
}
// Adds 16 characters in front of the code, so link(code(8)) is 28 characters long.
std::string link(const std::string& code) {
  return "quillbay://join/" + code;
}

// The codes of the invite requests the server received, in order.
std::vector<std::string> sentCodes(const ControlRun& run) {
  std::vector<std::string> codes;
  for (const auto& request : run.requests()) {
    // Other requests to the server are skipped, so callers can compare the whole result with the
    // codes they expect. A body that isn't JSON, or a "code" that isn't a string, throws and fails
    // the test.
    if (request["target"].get<std::string>().ends_with("/invite")) {
      codes.push_back(json::parse(request["body"].get<std::string>())["code"]);
    }
  }
  return codes;
}

// Matches the whole note, not a part of it. Tests poll this through runUntil to wait for an
// outcome.
bool hasNote(const ControlRun& run, const std::string& note) {
  for (const auto& n : run.notes()) {
    if (n == note) return true;
  }
  return false;
}

// One list of links given in a single call. At most one code is sent, and an invite replaced by a
// later one in the list is not counted as ignored: two valid links give one code and 0 notes.
struct OpenCase {
  const char* name;
  std::vector<std::string> urls;
  std::vector<std::string> sent;  // the codes the server receives
  int ignored;                    // ignored-link notes
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << c.name;
}

class OpenURLs : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenURLs, SendsTheLastInviteAndNotesTheRest) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  run.controller->applicationOpenURLs(GetParam().urls);
  // Checked before the platform runs again, so the held code must already be gone when
  // applicationOpenURLs returns, not only once the reply is in.
  EXPECT_FALSE(run.controller->invite().has_value()) << "the code is taken before it is sent";
  if (!GetParam().sent.empty()) {
    ASSERT_TRUE(run.runUntil([&] { return hasNote(run, "invite passed on"); }));
  }
  // Shows that nothing else is sent or noted: no further request or note within the time.
  run.platform.runFor(0.1);
  EXPECT_EQ(sentCodes(run), GetParam().sent);
  // Ignored links are noted before the invite's outcome. With a file URL beside an invite, ignored
  // is 1 and the list becomes kIgnored, then "invite passed on".
  Notes expected(GetParam().ignored, kIgnored);
  if (!GetParam().sent.empty()) expected.push_back("invite passed on");
  EXPECT_EQ(run.notes(), expected) << run.windowLog();
}

// The accepted lengths are tested on both sides of each limit: 7 and 8, 2000 and 2001.
// OverLongText is 28 + 1 + 2100 = 2129 characters.
INSTANTIATE_TEST_SUITE_P(
    Lists, OpenURLs,
    ::testing::Values(
        OpenCase{"EightCharacters", {link(code(8))}, {code(8)}, 0},
        OpenCase{"SevenCharacters", {link(code(7))}, {}, 1},
        OpenCase{"TwoThousandCharacters", {link(code(2000, 'Z'))}, {code(2000, 'Z')}, 0},
        OpenCase{"TwoThousandAndOneCharacters", {link(code(2001))}, {}, 1},
        OpenCase{"TrailingSlash", {link(code(8)) + "/"}, {code(8)}, 0},
        OpenCase{"DoubleSlash", {link(code(8)) + "//"}, {}, 1},
        OpenCase{"Query", {link(code(8)) + "?from=mail"}, {}, 1},
        OpenCase{"Fragment", {link(code(8)) + "#x"}, {}, 1},
        OpenCase{
            "CapitalsKeptAsTheyCame", {"QUILLBAY://JOIN/QB2-AbCdEfGh_-"}, {"QB2-AbCdEfGh_-"}, 0},
        OpenCase{"OverLongText", {link(code(8)) + "/" + std::string(2100, 'a')}, {}, 1},
        OpenCase{"TwoLinksTheSecondWins",
                 {link("qb2-first111"), link("qb2-second22")},
                 {"qb2-second22"},
                 0},
        OpenCase{"FileUrlBesideAnInvite", {"file:///tmp/notes.txt", link(code(9))}, {code(9)}, 1},
        OpenCase{"EmptyList", {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InviteLinks, TheWindowComesForwardAndTheAppIsActivated) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  run.window().miniaturize();
  // Both counts are taken after the launch and compared by difference, so whatever the launch
  // itself added doesn't matter.
  const int front = run.window().frontCount();
  const int activations = run.platform.activations();
  // Even a list with nothing usable in it brings the window forward.
  run.controller->applicationOpenURLs({"https://example.invalid/not-a-link"});
  EXPECT_FALSE(run.window().isMiniaturized());
  EXPECT_EQ(run.window().frontCount(), front + 1);
  EXPECT_EQ(run.platform.activations(), activations + 1);
  EXPECT_EQ(run.notes(), (Notes{kIgnored}));
}

TEST(InviteLinks, BeforeTheWindowExistsOnlyTheAppIsActivatedAndTheCodeWaits) {
  ControlRun run;
  // No launch has happened yet, so there is neither a window to raise nor an address to send to;
  // the controller keeps the code.
  run.controller->applicationOpenURLs({link("qb2-early-code")});
  EXPECT_EQ(run.platform.window(), nullptr);
  EXPECT_EQ(run.platform.activations(), 1);
  EXPECT_EQ(run.controller->invite(), "qb2-early-code");

  // Sent right after the address is found.
  ASSERT_TRUE(run.launch("idle"));
  ASSERT_TRUE(run.runUntil([&] { return hasNote(run, "invite passed on"); }));
  EXPECT_EQ(sentCodes(run), (std::vector<std::string>{"qb2-early-code"}));
  EXPECT_FALSE(run.controller->invite().has_value());
}

TEST(InviteLinks, ALinkWhileTheServerStartsIsSentRightAfterTheAddress) {
  ControlRun run;
  run.startLaunch("idle");
  const int front = run.window().frontCount();
  run.controller->applicationOpenURLs({link("qb2-while-starting")});
  // Proves that the link came before the address was known, which is the state this test is about.
  EXPECT_FALSE(run.controller->url().has_value());
  EXPECT_EQ(run.window().frontCount(), front + 1) << "the window comes forward at once";
  EXPECT_EQ(run.controller->invite(), "qb2-while-starting");
  ASSERT_TRUE(run.runUntil([&] { return hasNote(run, "invite passed on"); }));
  EXPECT_EQ(sentCodes(run), (std::vector<std::string>{"qb2-while-starting"}));
}

TEST(InviteLinks, ALinkWhileStoppingIsHeldAndNeverSent) {
  ControlRun run;
  ASSERT_TRUE(run.launch("idle"));
  run.controller->stopServer();
  ASSERT_TRUE(run.controller->quitting());
  run.controller->applicationOpenURLs({link("qb2-too-late-1")});
  // Asking for the send directly must not get round the stop either: the code stays held.
  run.controller->sendInvite();
  // Shows that nothing is sent: no request or note within the time.
  run.platform.runFor(0.3);
  EXPECT_EQ(run.controller->invite(), "qb2-too-late-1");
  EXPECT_TRUE(sentCodes(run).empty());
  EXPECT_TRUE(run.notes().empty());
}

TEST(InviteLinks, AFailedInviteIsNotedAndNotSentAgain) {
  ControlRun run;
  ASSERT_TRUE(run.launch("text"));
  run.controller->applicationOpenURLs({link("qb2-unlucky1")});
  // The reason is noted before this line, so both notes are present once the wait ends.
  ASSERT_TRUE(run.runUntil([&] { return hasNote(run, "invite: no answer"); }));
  // Another list without an invite and the address being found again send nothing more.
  run.controller->applicationOpenURLs({});
  // The code was taken before the first send, so a failure leaves nothing held to send again.
  run.controller->sendInvite();
  // Shows that nothing is sent: no request or note within the time.
  run.platform.runFor(0.3);
  EXPECT_EQ(sentCodes(run), (std::vector<std::string>{"qb2-unlucky1"}));
  EXPECT_EQ(run.notes(), (Notes{"invite: the reply was not a JSON object", "invite: no answer"}));
}

TEST(InviteLinks, AFailedInviteSaysWhyBeforeTheUsualNote) {
  struct Case {
    const char* name;
    const char* config;  // the fixture's answer to the invite; none: nobody listens
    const char* reason;
  };
  const Case cases[] = {
      {"refused", nullptr, "invite: the connection was refused"},
      {"silent", R"({"invite": {"behaviour": "silent"}})", "invite: no reply within 1 s"},
      {"forbidden", R"({"invite": {"status": 403, "body": "'_xsrf' argument missing"}})",
       "invite: the server answered HTTP 403"},
  };
  // Each case has a run of its own, so notes don't add up between cases. A failed ASSERT ends the
  // whole test, not just its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRun run;
    if (c.config) {
      ASSERT_TRUE(run.launch("idle", c.config));
    } else {
      // Nothing is launched in this case: the log is opened by hand and the controller is given an
      // address whose port refuses connections.
      run.controller->openWindowLog();
      ASSERT_TRUE(run.learnAddress("http://127.0.0.1:" + std::to_string(refusedPort()) + "/t/"));
    }
    run.controller->applicationOpenURLs({link("qb2-reasons1")});
    ASSERT_TRUE(run.runUntil([&] { return hasNote(run, "invite: no answer"); }));
    EXPECT_EQ(run.notes(), (Notes{c.reason, "invite: no answer"}));
  }
}

TEST(InviteLinks, AnInviteAndACloseQuestionInFlightTogether) {
  ControlRun run;
  // The 0.3 s delay keeps the invite unanswered while the close button is pressed, so the two
  // requests overlap.
  ASSERT_TRUE(run.launch("busy", R"({"invite": {"body": "{}", "delay": 0.3}})"));
  run.controller->applicationOpenURLs({link("qb2-together1")});
  run.window().simulateCloseButton();
  ASSERT_TRUE(run.runUntilSheet());
  ASSERT_TRUE(run.runUntil([&] { return hasNote(run, "invite passed on"); }));
  // The order shows the overlap: the close question is noted first, although the invite was handed
  // over before it, and neither loses its answer.
  EXPECT_EQ(run.notes(), (Notes{"close asked while busy", "invite passed on"}));
}

}  // namespace
}  // namespace qb::test
