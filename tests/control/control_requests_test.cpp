// Control requests against a real HTTP server on 127.0.0.1.
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/control/control_harness.h"

namespace qb::test {
namespace {

using nlohmann::json;

// What the callback has seen. The count is there to tell one call from two, as the reply and
// failure are those of the last call.
struct Outcome {
  int calls = 0;
  Reply reply;
  std::optional<ControlFailure> failure;
};

// Posts and runs the loop until done has been called (and a little longer, to see a second call).
Outcome postAndWait(ControlRun& run, const std::string& path, const json& body, double timeout,
                    double wait = 10) {
  // Shared with the callback, because a request that outlasts the wait could still call it after
  // this function has returned.
  auto outcome = std::make_shared<Outcome>();
  run.controller->post(path, body, timeout, [outcome](ControlReply reply) {
    ++outcome->calls;
    outcome->reply = reply.reply();
    outcome->failure = reply.failure();
  });
  // The callback may run only from the loop. A caller could otherwise be re-entered before post
  // has returned.
  EXPECT_EQ(outcome->calls, 0) << "done ran before post returned";
  // The fatal ASSERT macros work only in functions that return void, so a missing reply is noted
  // here and the callers see calls == 0.
  EXPECT_TRUE(run.runUntil([&] { return outcome->calls > 0; }, wait)) << "no reply in time";
  // Shows that `done` runs once: no second call within the time (the callers check `calls`).
  run.platform.runFor(0.05);
  return *outcome;
}

TEST(ControlRequests, WireFormOfEachRequest) {
  ControlRun run;
  // Writes to the run's own record path, which is what lets run.requests() read the requests of a
  // server that the controller did not start.
  ControlServer server("idle", run.recordPath());
  ASSERT_FALSE(server.url().empty());
  ASSERT_TRUE(run.learnAddress(server.url()));

  // Awaited before the other two are sent, so the first recorded request is known to be this one.
  EXPECT_EQ(postAndWait(run, "closing", json{{"ask", true}}, 3.0).reply, json({{"busy", false}}));
  run.controller->postClosing(json::object(), 10.0, [](ControlReply) {});
  run.controller->post("invite", json{{"code", "qb2-ABCdef_-12"}}, 10.0, [](ControlReply) {});
  // The callbacks above ignore their replies, so the record tells when both requests have arrived.
  ASSERT_TRUE(run.runUntil([&] { return run.requests().size() == 3; }));

  const auto requests = run.requests();
  // Each request comes on a connection of its own: nothing is shared between them.
  EXPECT_NE(requests[0]["peer"], requests[1]["peer"]);
  EXPECT_NE(requests[1]["peer"], requests[2]["peer"]);
  EXPECT_NE(requests[0]["peer"], requests[2]["peer"]);
  // Keeps the slashes at both ends, so the token followed by the path is the whole request target.
  const std::string token = server.url().substr(server.origin().size());  // "/tok_.../"
  const std::string expected[][2] = {{"closing", R"({"ask":true})"},
                                     {"closing", "{}"},
                                     {"invite", R"({"code":"qb2-ABCdef_-12"})"}};
  // The last two were sent together; their order on the wire is not fixed.
  for (size_t i = 0; i < 3; ++i) {
    // The first entry is taken by position. The other two are looked up by body, which works
    // because their bodies differ.
    const json* request = &requests[i];
    if (i > 0) {
      for (const auto& r : requests) {
        if (r["body"] == expected[i][1]) request = &r;
      }
    }
    SCOPED_TRACE(expected[i][1]);
    EXPECT_EQ((*request)["method"], "POST");
    EXPECT_EQ((*request)["target"], token + expected[i][0]);
    EXPECT_EQ((*request)["body"], expected[i][1]);
    // recordedHeader sets the count anew on each call. Checking for 1 catches a header sent twice,
    // which its value alone would not show.
    int count = 0;
    EXPECT_EQ(recordedHeader(*request, "Origin", &count), server.origin());
    EXPECT_EQ(count, 1);
    EXPECT_EQ(recordedHeader(*request, "Content-Type", &count), "application/json");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(recordedHeader(*request, "Cookie", &count), "");
    EXPECT_EQ(count, 0);
  }
}

// A reply may well report an error: the error object arrives as a reply without a failure. The
// last row's "save" entry sets the answer to a closing request whose body is "{}".
TEST(ControlRequests, OnlyAJsonObjectBodyIsAReplyWhateverTheStatus) {
  using Kind = ControlFailure::Kind;
  struct Case {
    const char* mode;
    const char* config;
    Reply reply;
    std::optional<ControlFailure> failure;
  };
  const Case cases[] = {
      {"error-object", "", json{{"error", "broken"}}, std::nullopt},
      {"empty", "", std::nullopt, ControlFailure::of(Kind::NotAnObject)},
      {"array", "", std::nullopt, ControlFailure::of(Kind::NotAnObject)},
      {"text", "", std::nullopt, ControlFailure::of(Kind::NotAnObject)},
      // A server that turns the request away in words, as a web framework's guard does.
      {"idle", R"({"save": {"status": 403, "body": "'_xsrf' argument missing"}})", std::nullopt,
       ControlFailure::httpStatus(403)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.config);
    ControlRun run;
    // Declared after the run, so it is destroyed first, while the folder with its record still
    // exists.
    ControlServer server(c.mode, run.recordPath(), c.config);
    ASSERT_TRUE(run.learnAddress(server.url()));
    const Outcome outcome = postAndWait(run, "closing", json::object(), 10.0);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.reply, c.reply);
    EXPECT_EQ(outcome.failure, c.failure);
  }
}

TEST(ControlRequests, RefusedConnectionGivesNothingWithoutWaitingForTheLimit) {
  ControlRun run;
  // No server is needed to make an address known; the controller only takes it from the text it is
  // given.
  ASSERT_TRUE(run.learnAddress("http://127.0.0.1:" + std::to_string(refusedPort()) + "/tok/"));
  // The limit is far beyond the wait: only a refusal can end it in time.
  const Outcome outcome = postAndWait(run, "closing", json{{"ask", true}}, 60.0, 5.0);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.reply, std::nullopt);
  EXPECT_EQ(outcome.failure, ControlFailure::of(ControlFailure::Kind::Refused));
}

// The limit covers the whole exchange and not the pause between two pieces, so a server that keeps
// sending a little cannot stretch it.
TEST(ControlRequests, SilentAndTricklingServersEndAtTheLimit) {
  for (const char* mode : {"silent", "trickle"}) {
    SCOPED_TRACE(mode);
    ControlRun run;
    ControlServer server(mode, run.recordPath());
    ASSERT_TRUE(run.learnAddress(server.url()));
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = postAndWait(run, "closing", json::object(), 0.5);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.reply, std::nullopt);
    EXPECT_EQ(outcome.failure, ControlFailure::timedOut(0.5));
    // The measured time includes the 0.05 s that postAndWait runs on after the reply.
    EXPECT_GE(elapsed, 0.45);  // it did wait for the limit, not give up at once
    // The request is not sent again after the time-out.
    EXPECT_EQ(run.requests().size(), 1u);
  }
}

// The cap itself is allowed: 1048576 bytes are a reply and 1048577 are TooLong. The larger bodies
// must end with the same failure and not with a time-out.
TEST(ControlRequests, AReplyOverOneMebibyteIsNoAnswerAndReadingStopsThere) {
  struct Case {
    const char* name;
    long size;
    double pace;  // seconds between 64 KiB pieces
    bool answered;
  };
  const Case cases[] = {
      {"just under the cap", 1024 * 1024, 0, true},
      {"one byte over", 1024 * 1024 + 1, 0, false},
      {"50 MB", 50L * 1000 * 1000, 0, false},
      // About 0.8 s to reach the cap, 3 s for the whole body: the cap, not the limit, ends it.
      {"slow 2 MB", 2L * 1000 * 1000, 0.05, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRun run;
    const json config = {{"save", {{"behaviour", "big"}, {"size", c.size}, {"pace", c.pace}}}};
    ControlServer server("idle", run.recordPath(), config.dump());
    ASSERT_TRUE(run.learnAddress(server.url()));
    const auto start = std::chrono::steady_clock::now();
    // The limit is 10 s, so the check below for less than 9 s shows that the size and not the
    // limit ended the exchange.
    const Outcome outcome = postAndWait(run, "closing", json::object(), 10.0);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.reply.has_value(), c.answered);
    if (!c.answered) {
      EXPECT_EQ(outcome.failure, ControlFailure::of(ControlFailure::Kind::TooLong));
    }
    if (c.answered) {
      // The 11 bytes around the padding are {"pad": " with 9 and "} with 2, so a body of 1048576
      // bytes carries 1048565 characters. The exact length shows that nothing was cut off at the
      // cap.
      EXPECT_EQ((*outcome.reply)["pad"].get<std::string>().size(), c.size - 11u);
    }
    EXPECT_LT(elapsed, 9.0);
  }
}

TEST(ControlRequests, TheLimitHoldsForTheWholeBodyBeingRead) {
  // A body under the cap that arrives slower than the limit: nothing, at the limit.
  ControlRun run;
  // 512 KiB in pieces of 64 KiB are 8 pieces, which at 0.2 s apart take well over a second. The
  // limit of 0.5 s thus falls in the middle of the body, far below the size cap.
  const json config = {{"save", {{"behaviour", "big"}, {"size", 512 * 1024}, {"pace", 0.2}}}};
  ControlServer server("idle", run.recordPath(), config.dump());
  ASSERT_TRUE(run.learnAddress(server.url()));
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = postAndWait(run, "closing", json::object(), 0.5);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.reply, std::nullopt);
  EXPECT_EQ(outcome.failure, ControlFailure::timedOut(0.5));
  EXPECT_GE(elapsed, 0.45);
}

TEST(ControlRequests, ProxySettingsAreNotUsed) {
  TemporaryHome home;
  const std::string trapRecord = home.path() + "/trap.jsonl";
  ControlServer trap("trap", trapRecord);
  ASSERT_FALSE(trap.url().empty());
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    // Set before the run is created, so that its platform and controller are built with the
    // proxies already in the environment.
    setenv(name, trap.origin().c_str(), 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");

  ControlRun run;
  ControlServer server("idle", run.recordPath());
  ASSERT_TRUE(run.learnAddress(server.url()));
  EXPECT_EQ(postAndWait(run, "closing", json{{"ask", true}}, 3.0).reply, json({{"busy", false}}));
  EXPECT_EQ(run.requests().size(), 1u);
  // The right reply alone would not do, since a proxy could have passed the request on. The empty
  // record shows that the trap was not contacted.
  EXPECT_TRUE(recordedRequests(trapRecord).empty());
}

TEST(ControlRequests, TwoInFlightEachGetTheirOwnReplyOnceInAnswerOrder) {
  ControlRun run;
  // The first request sent is answered 0.4 s late and the second at once, so the answers arrive in
  // reverse order. Each body names its own request, which shows up a reply handed to the wrong
  // callback.
  ControlServer server("idle", run.recordPath(),
                       R"({"ask": {"body": "{\"busy\": false, \"which\": \"ask\"}", "delay": 0.4},
                           "invite": {"body": "{\"which\": \"invite\"}"}})");
  ASSERT_TRUE(run.learnAddress(server.url()));
  std::vector<std::pair<std::string, Reply>> replies;
  run.controller->postClosing(json{{"ask", true}}, 5.0, [&](ControlReply reply) {
    replies.emplace_back("ask", reply.reply());
  });
  run.controller->post("invite", json{{"code", "qb2-abcdefgh"}}, 5.0,
                       [&](ControlReply reply) { replies.emplace_back("invite", reply.reply()); });
  EXPECT_TRUE(replies.empty());
  ASSERT_TRUE(run.runUntil([&] { return replies.size() >= 2; }));
  // Shows that no third reply follows within the time.
  run.platform.runFor(0.1);
  // Must be an ASSERT, because the entries are indexed below.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].first, "invite");
  EXPECT_EQ(replies[0].second, json({{"which", "invite"}}));
  EXPECT_EQ(replies[1].first, "ask");
  EXPECT_EQ(replies[1].second, json({{"busy", false}, {"which", "ask"}}));
}

TEST(ControlRequests, DoneStillRunsOnceAfterTheControllerIsGone) {
  ControlRun run;
  // The delay keeps the reply from arriving before the controller has been released.
  ControlServer server("idle", run.recordPath(), R"({"save": {"body": "{}", "delay": 0.2}})");
  ASSERT_TRUE(run.learnAddress(server.url()));
  int calls = 0;
  Reply reply;
  run.controller->postClosing(json::object(), 5.0, [&](ControlReply r) {
    ++calls;
    reply = r.reply();
  });
  // Observes the controller without keeping it alive. If the pending request or the platform held
  // a shared pointer, it would not expire after the reset.
  std::weak_ptr<QBDelegate> weak = run.controller;
  run.controller.reset();
  ASSERT_TRUE(weak.expired()) << "a request must not own the controller";
  // The platform outlives the controller and goes on running the loop, which is how the reply
  // still reaches the callback.
  ASSERT_TRUE(run.runUntil([&] { return calls > 0; }));
  // Shows that `done` runs once: no second call within the time.
  run.platform.runFor(0.05);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reply, json::object());
}

}  // namespace
}  // namespace qb::test
