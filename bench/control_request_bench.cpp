// Round trip of one control request on loopback: from post() to its done on the main thread,
// with the host launched on the headless platform and the fixture control server (idle) as its
// boot.py. The first request (which also pays for the first connection of the process) is shown
// apart; the goal is a median under 2 ms after it. For scale, the same request is also timed from
// a bare blocking socket client (connect, write, read to the end): that is the server's and the
// kernel's share, which the host cannot go below.
//
// Prints figures; run by hand: build/bench/control_request_bench [requests]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "host/qb_delegate.h"
#include "platform/headless/headless_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A temporary home whose resource folder runs the fixture control server as boot.py.
struct Home : BenchHome {
  Home() : BenchHome("control_server.py") { setenv("QB_CONTROL_MODE", "idle", 1); }
};

// One request from a bare socket client; milliseconds, or -1 on failure.
double bareRoundTrip(const std::string& url) {
  // url: http://127.0.0.1:PORT/TOKEN/
  const size_t colon = url.find(':', 7), slash = url.find('/', 7);
  const int port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
  const std::string body = R"({"ask":true})";
  const std::string request = "POST " + url.substr(slash) +
                              "closing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto start = Clock::now();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  char buffer[4096];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  return millisecondsSince(start);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(2, std::atoi(argv[1])) : 500;
  Home home;
  qb::platform::headless::HeadlessPlatform platform;
  qb::HostSettings settings;
  settings.resourceDir = home.resources;
  settings.version = "bench";
  settings.guardProgram = QB_APP_ROOT "/libexec/quillbay/quillbay-guard";
  auto controller = qb::QBDelegate::create(platform, settings);
  platform.setDelegate(controller);
  controller->applicationDidFinishLaunching();
  if (!platform.runUntil([&] { return controller->serverUp(); }, 10)) {
    std::fprintf(stderr, "the fixture server did not come up\n");
    return 1;
  }

  const nlohmann::json ask = {{"ask", true}};
  std::vector<double> times;
  int failures = 0;
  for (int i = 0; i < requests; ++i) {
    bool answered = false;
    const auto start = Clock::now();
    controller->postClosing(ask, 3.0, [&](qb::ControlReply reply) {
      answered = true;
      if (!reply.reply()) ++failures;
    });
    if (!platform.runUntil([&] { return answered; }, 5)) {
      std::fprintf(stderr, "request %d got no reply\n", i);
      return 1;
    }
    times.push_back(millisecondsSince(start));
  }

  const double first = times.front();
  times.erase(times.begin());
  std::printf("control request round trip on loopback, %d requests (ask body, idle server)\n",
              requests);
  std::printf("  first      %7.3f ms\n", first);
  std::printf("  median     %7.3f ms   (goal: under 2 ms)\n", percentile(times, 0.5));
  std::printf("  90th pct   %7.3f ms\n", percentile(times, 0.9));
  std::printf("  fastest    %7.3f ms\n", percentile(times, 0.0));
  std::printf("  slowest    %7.3f ms\n", percentile(times, 1.0));
  std::printf("  failures   %d\n", failures);

  std::vector<double> bare;
  for (int i = 0; i < requests; ++i) bare.push_back(bareRoundTrip(*controller->url()));
  std::printf("  bare socket client, same server: median %7.3f ms\n", percentile(bare, 0.5));
  std::printf("  host's share of the median   %7.3f ms\n",
              percentile(times, 0.5) - percentile(bare, 0.5));

  controller->stopServer();
  return 0;
}
