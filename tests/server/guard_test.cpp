// The server's guard (quillbay-guard) on its own, with this test as its host: the stop road it
// finishes once the host has gone, on the server's whole process group, with short waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/server_guard.h"
#include "tests/support/processes.h"
#include "tests/support/test_home.h"

extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kGuard = test::kGuardProgram;
constexpr double kStopWait = 0.4;

using test::reaped;

bool waitFor(const std::function<bool()>& condition) {
  return test::waitUntil(condition, 10.0);
}

std::string lines(const std::string& path) {
  std::string text = test::readFile(path);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The guard started as the host starts it, the fake server behind it.
class Guard : public ::testing::Test {
 protected:
  void start(const std::map<std::string, std::string>& fakeServer) {
    setenv("FAKE_SERVER_SIGNALS", signals().c_str(), 1);
    setenv("FAKE_SERVER_MODE", "never", 1);
    setenv("FAKE_SERVER_REPORT", (home_.path() + "/report.json").c_str(), 1);
    for (const auto& [name, value] : fakeServer)
      setenv(("FAKE_SERVER_" + name).c_str(), value.c_str(), 1);
    std::ofstream(addressFile()) << "http://127.0.0.1:1/token/";

    ASSERT_NO_FATAL_FAILURE(
        spawnGuard({"0.4", addressFile(), QB_SYSTEM_PYTHON, QB_FIXTURES_DIR "/fake_server.py",
                    "--window-url-file", addressFile()}));
    auto started = next();
    ASSERT_TRUE(started);
    ASSERT_EQ(started->kind, platform::GuardReport::Started);
    server_ = started->value;
    // The fixture's handlers are in place once it has written its report.
    ASSERT_TRUE(waitFor([&] { return fs::exists(home_.path() + "/report.json"); }));
  }

  // Starts the guard with these arguments and the test's end of its channel; standard input from
  // the null device, as the host gives it.
  void spawnGuard(std::vector<std::string> args) {
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], platform::kGuardChannelFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    args.insert(args.begin(), kGuard);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&guard_, kGuard, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    channel_ = channel[0];
  }

  void TearDown() override {
    if (channel_ >= 0) close(channel_);
    if (guard_ > 0) {
      int status = 0;
      EXPECT_EQ(waitpid(guard_, &status, 0), guard_);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  // The next report from the guard, within `seconds`.
  std::optional<platform::GuardReport> next(double seconds = 10.0) {
    platform::GuardReport report;
    size_t got = 0;
    while (got < sizeof report) {
      struct pollfd entry = {channel_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(seconds * 1000)) <= 0) return std::nullopt;
      const ssize_t n = read(channel_, reinterpret_cast<char*>(&report) + got, sizeof report - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<size_t>(n);
    }
    return report;
  }

  void request(int signal) {
    const auto byte = static_cast<unsigned char>(signal);
    ASSERT_EQ(write(channel_, &byte, 1), 1);
  }

  // The host is gone: the guard reads end of file, and can still be heard.
  void hostGone() { ASSERT_EQ(shutdown(channel_, SHUT_WR), 0); }

  std::string signals() const { return home_.path() + "/signals"; }
  std::string addressFile() const { return home_.path() + "/address-1.txt"; }

  test::TemporaryHome home_;
  pid_t guard_ = -1;
  int channel_ = -1;
  int server_ = -1;
};

struct RoadCase {
  const char* name;
  std::map<std::string, std::string> fakeServer;
  const char* signalsSeen;
  int endStatus;  // the wait status passed on
  int minimumWaits;
};

void PrintTo(const RoadCase& c, std::ostream* out) {
  *out << c.name;
}

class GuardRoad : public Guard, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(GuardRoad, AHostThatIsGoneGetsTheRestOfTheRoadRunOnceEach) {
  const RoadCase& c = GetParam();
  start(c.fakeServer);
  const auto gone = Clock::now();
  hostGone();
  auto ended = next();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, platform::GuardReport::Ended);
  EXPECT_EQ(ended->value, c.endStatus);
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - gone).count(),
            c.minimumWaits * kStopWait - 0.05);
  EXPECT_EQ(lines(signals()), c.signalsSeen);
  EXPECT_TRUE(waitFor([&] { return reaped(server_); }));
  // It held the server's token.
  EXPECT_FALSE(fs::exists(addressFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, GuardRoad,
    ::testing::Values(
        RoadCase{"EndsOnSigint", {}, "INT", 0, 0},
        RoadCase{"IgnoresSigint", {{"SIGINT", "ignore"}}, "INT TERM", SIGTERM, 1},
        RoadCase{
            "IgnoresBoth", {{"SIGINT", "ignore"}, {"SIGTERM", "ignore"}}, "INT TERM", SIGKILL, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, ASignalTheHostSentIsNotRepeatedAndTheRoadGoesOn) {
  start({{"SIGINT", "ignore"}, {"SIGTERM", "ignore"}});
  request(SIGINT);
  request(SIGINT);
  ASSERT_TRUE(waitFor([&] { return lines(signals()) == "INT"; }));
  const auto sent = Clock::now();
  hostGone();
  auto ended = next();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value, SIGKILL);
  EXPECT_EQ(lines(signals()), "INT TERM");
  // SIGTERM and SIGKILL each followed one wait after the step before.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - sent).count(), 2 * kStopWait - 0.05);
}

TEST_F(Guard, TheServersWorkersGetItsSignalsAndEndAfterIt) {
  const std::string worker = home_.path() + "/worker";
  start({{"WORKER", worker}, {"WORKER_IGNORE", "INT,TERM"}});
  ASSERT_TRUE(waitFor([&] { return fs::exists(worker); }));
  const int workerPid = std::stoi(test::readFile(worker));
  request(SIGINT);
  auto ended = next();
  ASSERT_TRUE(ended);
  // The server's own end counts, and is known before its workers are dealt with.
  EXPECT_EQ(ended->kind, platform::GuardReport::Ended);
  EXPECT_EQ(ended->value, 0);
  EXPECT_FALSE(reaped(workerPid));
  EXPECT_TRUE(waitFor([&] { return reaped(workerPid); }));
  EXPECT_EQ(lines(worker + ".signals"), "INT TERM");
  // The host never left: the address file is the host's to delete.
  EXPECT_TRUE(fs::exists(addressFile()));
}

TEST_F(Guard, AServerThatCannotStartIsSaidWithItsError) {
  ASSERT_NO_FATAL_FAILURE(spawnGuard({"0.4", "", home_.path() + "/missing"}));
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, platform::GuardReport::ExecFailed);
  EXPECT_EQ(first->value, ENOENT);
  int status = 0;
  ASSERT_EQ(waitpid(guard_, &status, 0), guard_);
  guard_ = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
}

}  // namespace
}  // namespace qb
