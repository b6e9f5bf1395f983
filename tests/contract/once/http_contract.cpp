// Platform::sendHttp's promises, run once: every backend sends through platform/glib's libsoup
// client.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "platform/headless/headless_platform.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/fixture_server.h"

namespace qb::platform {
namespace {

using headless::HeadlessPlatform;

// The HTTP fixture server in one mode, on a port of its own.
class HttpFixture : public test::FixtureServer {
 public:
  explicit HttpFixture(const std::string& mode)
      : FixtureServer("platform_http_server.py", {mode}) {}
};

struct Reply {
  int calls = 0;
  bool sendReturned = false;
  bool sendHadReturned = false;
  std::optional<HttpResponse> response;
  std::optional<HttpFailure> failure;
};

void send(HeadlessPlatform& platform, HttpRequest request, Reply& reply) {
  platform.sendHttp(request, [&reply](HttpResult result) {
    ++reply.calls;
    reply.sendHadReturned = reply.sendReturned;
    if (auto* response = std::get_if<HttpResponse>(&result)) reply.response = std::move(*response);
    if (auto* failure = std::get_if<HttpFailure>(&result)) reply.failure = std::move(*failure);
  });
  reply.sendReturned = true;
}

// Contract: Platform::sendHttp
TEST(Http, JsonBodyAndHeadersPassThrough) {
  HeadlessPlatform platform;
  HttpFixture server("echo");
  ASSERT_NE(server.port(), 0) << server.output();
  HttpRequest request;
  request.url = server.url("/token/closing");
  request.headers = {{"Origin", "http://127.0.0.1:" + std::to_string(server.port())},
                     {"Content-Type", "application/json"}};
  request.body = R"({"ask":true,"text":"caf\u00e9 \u2713"})";
  request.timeoutSeconds = 5;
  Reply reply;
  send(platform, request, reply);
  ASSERT_TRUE(platform.runUntil([&] { return reply.calls > 0; }, 10));
  EXPECT_TRUE(reply.sendHadReturned);
  ASSERT_TRUE(reply.response);
  EXPECT_EQ(reply.response->status, 200);
  auto echoed = nlohmann::json::parse(reply.response->body);
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["path"], "/token/closing");
  EXPECT_EQ(echoed["body"], request.body);
  EXPECT_EQ(echoed["headers"]["content-type"], "application/json");
  EXPECT_EQ(echoed["headers"]["origin"], request.headers[0].second);
  EXPECT_FALSE(echoed["headers"].contains("cookie"));
  // Shows that `done` runs once: no second call within the time.
  platform.runFor(0.05);
  EXPECT_EQ(reply.calls, 1);
}

// Contract: Platform::sendHttp
TEST(Http, AnErrorStatusStillGivesTheResponse) {
  HeadlessPlatform platform;
  HttpFixture server("echo");
  ASSERT_NE(server.port(), 0);
  HttpRequest request;
  request.url = server.url("/status/500");
  request.body = "{}";
  Reply reply;
  send(platform, request, reply);
  ASSERT_TRUE(platform.runUntil([&] { return reply.calls > 0; }, 10));
  ASSERT_TRUE(reply.response);
  EXPECT_EQ(reply.response->status, 500);
  EXPECT_EQ(reply.response->body, "not json");
}

// Contract: Platform::sendHttp
TEST(Http, FailuresGiveNothingOnceAndNeverBeforeSendReturns) {
  HeadlessPlatform platform;
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(test::refusedPort()) + "/x";
  refused.timeoutSeconds = 30;  // a refusal must not wait for the limit
  HttpRequest malformed;
  malformed.url = "not a url";
  Reply refusedReply, malformedReply;
  send(platform, refused, refusedReply);
  send(platform, malformed, malformedReply);
  ASSERT_TRUE(platform.runUntil([&] { return refusedReply.calls && malformedReply.calls; }, 10));
  // Shows that `done` runs once each: no second call within the time.
  platform.runFor(0.05);
  for (const Reply* reply : {&refusedReply, &malformedReply}) {
    EXPECT_EQ(reply->calls, 1);
    EXPECT_TRUE(reply->sendHadReturned);
    EXPECT_FALSE(reply->response);
    ASSERT_TRUE(reply->failure);
    EXPECT_FALSE(reply->failure->message.empty());
  }
  EXPECT_EQ(refusedReply.failure->kind, HttpFailure::Kind::Refused);
  EXPECT_EQ(malformedReply.failure->kind, HttpFailure::Kind::Failed);
}

// Contract: Platform::sendHttp
TEST(Http, ATricklingServerIsCutOffAtTheHardLimit) {
  HeadlessPlatform platform;
  HttpFixture server("trickle");
  ASSERT_NE(server.port(), 0);
  HttpRequest request;
  request.url = server.url("/slow");
  request.timeoutSeconds = 1.5;
  Reply reply;
  send(platform, request, reply);
  // The server would go on for 1000 s and never pauses as long as a second.
  ASSERT_TRUE(platform.runUntil([&] { return reply.calls > 0; }, 10));
  EXPECT_FALSE(reply.response);
  ASSERT_TRUE(reply.failure);
  EXPECT_EQ(reply.failure->kind, HttpFailure::Kind::TimedOut);
}

// Contract: Platform::sendHttp
TEST(Http, ProxySettingsInTheEnvironmentAreIgnored) {
  HeadlessPlatform platform;
  HttpFixture trap("trap");
  HttpFixture server("echo");
  ASSERT_NE(trap.port(), 0);
  ASSERT_NE(server.port(), 0);
  std::string proxy = trap.url("/");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, proxy.c_str(), 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  HttpRequest request;
  request.url = server.url("/direct");
  request.body = "{}";
  Reply reply;
  send(platform, request, reply);
  ASSERT_TRUE(platform.runUntil([&] { return reply.calls > 0; }, 10));
  ASSERT_TRUE(reply.response);
  EXPECT_EQ(reply.response->status, 200);
  // Shows that nothing reaches the proxy: no request within the time.
  platform.runFor(0.1);
  EXPECT_EQ(trap.output().find("request"), std::string::npos) << trap.output();
}

// The limit is on the body alone: one exactly as long is an answer, one a byte longer none.
// Contract: Platform::sendHttp
TEST(Http, ABodyOverTheLimitIsNoAnswer) {
  HeadlessPlatform platform;
  HttpFixture server("echo");
  ASSERT_NE(server.port(), 0);
  const std::string body = "not json";  // what /status/N answers
  struct Case {
    std::size_t limit;
    bool answered;
  };
  const Case cases[] = {{0, true}, {body.size(), true}, {body.size() - 1, false}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    HttpRequest request;
    request.url = server.url("/status/200");
    request.maxBodyBytes = c.limit;
    Reply reply;
    send(platform, request, reply);
    ASSERT_TRUE(platform.runUntil([&] { return reply.calls > 0; }, 10));
    EXPECT_TRUE(reply.sendHadReturned);
    if (c.answered) {
      ASSERT_TRUE(reply.response);
      EXPECT_EQ(reply.response->body, body);
    } else {
      EXPECT_FALSE(reply.response);
      ASSERT_TRUE(reply.failure);
      EXPECT_EQ(reply.failure->kind, HttpFailure::Kind::TooLong);
    }
    // Shows that `done` runs once: no second call within the time.
    platform.runFor(0.05);
    EXPECT_EQ(reply.calls, 1);
  }
}

}  // namespace
}  // namespace qb::platform
