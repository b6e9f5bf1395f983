// The headless window takes SIGTERM, SIGINT and SIGHUP as quit requests, as the desktop window
// does: the server is asked, told to save, then stopped with SIGINT, and the host ends with 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/processes.h"
#include "tests/support/test_home.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

// The parameter is the number of the signal sent to the host.
class HeadlessQuitSignal : public ::testing::TestWithParam<int> {};

TEST_P(HeadlessQuitSignal, IsAQuitRequestThatSavesAndStopsTheServer) {
  TemporaryHome home;
  std::string resources = makeResourceFolder(home.path(), QB_FIXTURES_DIR "/control_server.py");
  std::string record = home.path() + "/record.jsonl";
  std::string hostLog = hostLogFile();

  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // Set after the fork, so these values reach the host without changing the test process's own
    // environment.
    setenv("QUILLBAY_PLATFORM", "headless", 1);
    setenv("QUILLBAY_RESOURCE_DIR", resources.c_str(), 1);
    setenv("QB_CONTROL_MODE", "idle", 1);
    setenv("QB_CONTROL_RECORD", record.c_str(), 1);
    const char* program = QB_APP_ROOT "/bin/quillbay";
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  // addressFound logs this line once the address is known. Until then serverUp is false, so an
  // earlier signal would not exercise a quit with a running server.
  EXPECT_TRUE(
      waitUntil([&] { return readFile(hostLog).find("is ready") != std::string::npos; }, 10));
  ASSERT_NE(readFile(hostLog).find("is ready"), std::string::npos) << readFile(hostLog);

  kill(host, GetParam());
  int status = 0;
  if (!runsNoMore(host, 20)) {
    // FAIL returns from the test, so the host is killed and reaped first; otherwise it would
    // outlive the test.
    kill(host, SIGKILL);
    waitpid(host, &status, 0);
    FAIL() << "the host did not end";
  }
  // The status is collected here, which relies on runsNoMore leaving the ended child unreaped;
  // otherwise waitpid would return -1.
  ASSERT_EQ(waitpid(host, &status, 0), host);
  // A host killed by the signal instead of handling it fails here, since WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<std::string> kinds;
  std::istringstream lines(readFile(record));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that isn't valid JSON gives a discarded value and is
    // skipped.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;
    if (entry.value("event", "") == "sigint") {
      kinds.push_back("sigint");
    } else if (entry.value("target", "").ends_with("/closing")) {
      // A closing request counts as "ask" when its body contains that word and as "save"
      // otherwise; requests to other targets are left out.
      kinds.push_back(entry.value("body", "").find("ask") != std::string::npos ? "ask" : "save");
    }
  }
  // The whole list is compared, so a repeated request or a SIGINT before the save fails too.
  EXPECT_EQ(kinds, (std::vector<std::string>{"ask", "save", "sigint"}));
  EXPECT_NE(readFile(hostLog).find("] closed\n"), std::string::npos) << readFile(hostLog);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessQuitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // The names must be unique and made of letters, digits or underscores
                           // for GoogleTest to accept them as suffixes.
                           return std::string(info.param == SIGTERM  ? "Term"
                                              : info.param == SIGINT ? "Int"
                                                                     : "HangUp");
                         });

}  // namespace
}  // namespace qb::test
