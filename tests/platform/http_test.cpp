/*
 * Sends real HTTP requests from the headless platform to a fixture server that runs as a child
 * process on the loopback interface. Each test starts the server, waits for the port it prints,
 * sends a request through the local send helper, and pumps the platform's loop until the callback
 * has filled in a Reply. The same loop delivers the server's output and the HTTP results, so
 * nothing arrives unless the test keeps it running. The tests cover what passes through, how
 * failures are reported, the time limit and the handling of proxy variables.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "platform/headless/headless_platform.h"
#include "tests/platform/platform_test_support.h"

namespace qb::platform {
namespace {

using headless::HeadlessPlatform;

// The HTTP fixture server in one mode, on a port of its own; stopped with the object.
class FixtureServer {
 public:
  // Returns once the server has printed its first line, or after the limit of 10. On failure the
  // port stays 0, which is why the tests check it before they use url().
  FixtureServer(HeadlessPlatform& platform, const std::string& mode) {
    // Borrows the interpreter, working directory and environment from the child fixture, then
    // replaces its arguments. The environment is copied at this moment, so variables set later in
    // a test do not reach a server that is already running.
    auto launchSpec = test::childFixture({});
    launchSpec.arguments = {"-B", std::string(QB_FIXTURES_DIR) + "/platform_http_server.py", mode};
    // The callback holds this, so the object must stay where it was constructed. It goes on
    // collecting after the port is known, and the proxy test relies on that later output.
    auto result =
        platform.launch(launchSpec, {[this](std::string chunk) { output_ += chunk; }, {}, {}});
    if (!result.process) return;
    process_ = std::move(result.process);
    platform.runUntil([&] { return output_.find('\n') != std::string::npos; }, 10);
    // The line "port 4312\n" gives 4312: substr(5) skips "port " and stoi stops at the newline.
    if (output_.rfind("port ", 0) == 0) port_ = std::stoi(output_.substr(5));
  }
  ~FixtureServer() {
    if (process_) {
      process_->terminate();
      process_->waitForExit(5);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::string& output() const { return output_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string output_;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, which lets the system choose a free one; getsockname then
  // reads which it was. The socket is closed without ever listening, so a connection to that port
  // is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Records what one request's callback saw. The callback holds a reference to it, so it must live
// until the callback has run.
struct Reply {
  int calls = 0;
  bool sendReturned = false;
  bool sendHadReturned = false;
  std::optional<HttpResponse> response;
};

// Detects a callback that runs too early. sendReturned becomes true only after sendHttp has
// returned, and the callback copies its value, so sendHadReturned stays false if the callback ran
// inside the call.
void send(HeadlessPlatform& platform, HttpRequest request, Reply& reply) {
  platform.sendHttp(request, [&reply](std::optional<HttpResponse> response) {
    ++reply.calls;
    reply.sendHadReturned = reply.sendReturned;
    reply.response = std::move(response);
  });
  reply.sendReturned = true;
}

TEST(Http, JsonBodyAndHeadersPassThrough) {
  HeadlessPlatform platform;
  FixtureServer server(platform, "echo");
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
  // The request names no method; POST is what the platform uses.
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

TEST(Http, AnErrorStatusStillGivesTheResponse) {
  HeadlessPlatform platform;
  FixtureServer server(platform, "echo");
  ASSERT_NE(server.port(), 0);
  HttpRequest request;
  request.url = server.url("/status/500");
  request.body = "{}";
  Reply reply;
  send(platform, request, reply);
  ASSERT_TRUE(platform.runUntil([&] { return reply.calls > 0; }, 10));
  ASSERT_TRUE(reply.response);
  // A status of 500 with a body that is not JSON is still a response. An empty result is kept for
  // requests that got no complete answer.
  EXPECT_EQ(reply.response->status, 500);
  EXPECT_EQ(reply.response->body, "not json");
}

TEST(Http, FailuresGiveNothingOnceAndNeverBeforeSendReturns) {
  HeadlessPlatform platform;
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
  refused.timeoutSeconds = 30;  // a refusal must not wait for the limit
  HttpRequest malformed;
  malformed.url = "not a url";
  Reply refusedReply, malformedReply;
  send(platform, refused, refusedReply);
  // A malformed URL has to take the same route as a network failure: one callback, from the loop,
  // with no response. Callers thus need no separate path for errors found early.
  send(platform, malformed, malformedReply);
  ASSERT_TRUE(platform.runUntil([&] { return refusedReply.calls && malformedReply.calls; }, 10));
  // Shows that `done` runs once each: no second call within the time.
  platform.runFor(0.05);
  for (const Reply* reply : {&refusedReply, &malformedReply}) {
    EXPECT_EQ(reply->calls, 1);
    EXPECT_TRUE(reply->sendHadReturned);
    EXPECT_FALSE(reply->response);
  }
}

TEST(Http, ATricklingServerIsCutOffAtTheHardLimit) {
  HeadlessPlatform platform;
  FixtureServer server(platform, "trickle");
  ASSERT_NE(server.port(), 0);
  HttpRequest request;
  request.url = server.url("/slow");
  // The limit covers the whole exchange. A limit on silence alone would not trip here, because the
  // server keeps sending something.
  request.timeoutSeconds = 1.5;
  Reply reply;
  send(platform, request, reply);
  // The server would go on for 1000 s and never pauses as long as a second.
  ASSERT_TRUE(platform.runUntil([&] { return reply.calls > 0; }, 10));
  EXPECT_FALSE(reply.response);
}

TEST(Http, ProxySettingsInTheEnvironmentAreIgnored) {
  HeadlessPlatform platform;
  FixtureServer trap(platform, "trap");
  FixtureServer server(platform, "echo");
  ASSERT_NE(trap.port(), 0);
  ASSERT_NE(server.port(), 0);
  std::string proxy = trap.url("/");
  // Both spellings are set, since HTTP clients differ in which they read. They point at the trap,
  // a second server whose output shows whether it was contacted.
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

}  // namespace
}  // namespace qb::platform
