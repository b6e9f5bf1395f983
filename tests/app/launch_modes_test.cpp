/*
 * Checks how a start's arguments choose between the window and the command line, and what the
 * command line hands to Python. The first tests call the launch functions in-process, mostly from
 * tables of cases. The last two fork and run the built program in a temporary home with a resource
 * folder of their own, then judge it by its exit status, its captured output and the folders it
 * left behind.
 */
#include "app/launch_modes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_home.h"

namespace qb::app {
namespace {

namespace fs = std::filesystem;

// One row of the table: the links are expected in order, and stay empty for a command-line start.
struct ModeCase {
  std::vector<std::string> arguments;  // after the program name
  LaunchMode mode;
  std::vector<std::string> links;
};

// Builds argv as main gets it, with the program name first and a null pointer last. The count
// leaves out the null, so no arguments gives 1. The pointers borrow from `arguments`, which
// outlives the call.
LaunchDecision decide(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"/opt/quillbay/bin/quillbay"};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return selectLaunchMode(static_cast<int>(argv.size() - 1), argv.data());
}

// The rows pin the edges: "-psn_" counts only in first place, in lower case and with its
// underscore, and then later links are dropped. The link scheme matches in either case but needs
// its colon. After a first link, other links are collected and plain words skipped. In the
// encoding row, \xc3 before "(" and the cut-off \xe2\x82 are encoded, while the complete \xc3\xa9
// and the existing %41 stay as they are.
TEST(LaunchModes, OnlyTheFirstArgumentChoosesTheMode) {
  const std::vector<ModeCase> cases = {
      {{}, LaunchMode::Window, {}},
      {{"-psn_"}, LaunchMode::Window, {}},
      {{"-psn_123", "more", "quillbay://join/qb2-x"}, LaunchMode::Window, {}},
      {{"-psn"}, LaunchMode::CommandLine, {}},
      {{"-PSN_1"}, LaunchMode::CommandLine, {}},
      {{""}, LaunchMode::CommandLine, {}},
      {{"serve", "-psn_1"}, LaunchMode::CommandLine, {}},
      {{"serve", "quillbay://join/qb2-x"}, LaunchMode::CommandLine, {}},
      {{"quillbay://join/x"}, LaunchMode::Window, {"quillbay://join/x"}},
      {{"QuillBay:join/x", "ignored", "quillbay://join/y"},
       LaunchMode::Window,
       {"QuillBay:join/x", "quillbay://join/y"}},
      {{"quillbay"}, LaunchMode::CommandLine, {}},
      // Bytes that are not UTF-8 are percent-encoded before the hand-over; valid text stays.
      {{"quillbay://join/qb2-\xff\xc3(caf\xc3\xa9)%41\xe2\x82"},
       LaunchMode::Window,
       {"quillbay://join/qb2-%FF%C3(caf\xc3\xa9)%41%E2%82"}},
  };
  for (const auto& c : cases) {
    // The brackets make an empty argument visible as "[]", distinct from no arguments at all.
    std::string label = "arguments:";
    for (const auto& a : c.arguments) label += " [" + a + "]";
    LaunchDecision decision = decide(c.arguments);
    EXPECT_EQ(decision.mode, c.mode) << label;
    EXPECT_EQ(decision.links, c.links) << label;
  }
}

// Accepted hosts are localhost, [::1] and four-part 127.x.x.x addresses; ports run from 1 to 65535
// without a leading zero. A false `automation` does not imply the command line: the last two rows
// still open the window.
TEST(LaunchModes, AutomationIsTheOnlyArgumentWithALoopbackInspectionServer) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> server;  // WEBKIT_INSPECTOR_SERVER
    LaunchMode mode;
    bool automation;
  };
  const std::vector<Case> cases = {
      {{"--automation"}, "127.0.0.1:4444", LaunchMode::Window, true},
      {{"--automation"}, "127.1.2.3:1", LaunchMode::Window, true},
      {{"--automation"}, "localhost:65535", LaunchMode::Window, true},
      {{"--automation"}, "[::1]:9222", LaunchMode::Window, true},
      // Typed by a person, or pointed elsewhere: the server's command line, as before.
      {{"--automation"}, std::nullopt, LaunchMode::CommandLine, false},
      {{"--automation"}, "", LaunchMode::CommandLine, false},
      {{"--automation"}, "192.168.1.5:4444", LaunchMode::CommandLine, false},
      {{"--automation"}, "127.0.0.1", LaunchMode::CommandLine, false},
      {{"--automation"}, "127.0.0.1:0", LaunchMode::CommandLine, false},
      {{"--automation"}, "127.0.0.1:65536", LaunchMode::CommandLine, false},
      {{"--automation"}, "127.0.0.1:04444", LaunchMode::CommandLine, false},
      {{"--automation"}, "127.0.0.256:4444", LaunchMode::CommandLine, false},
      {{"--automation"}, "127.0.0:4444", LaunchMode::CommandLine, false},
      {{"--automation"}, "127.0.0.1.5:4444", LaunchMode::CommandLine, false},
      {{"--automation"}, "127.0.0.1:44x", LaunchMode::CommandLine, false},
      {{"--automation", "more"}, "127.0.0.1:4444", LaunchMode::CommandLine, false},
      {{"--Automation"}, "127.0.0.1:4444", LaunchMode::CommandLine, false},
      // A person's start with the variable set stays a person's start.
      {{}, "127.0.0.1:4444", LaunchMode::Window, false},
      {{"quillbay://join/x"}, "127.0.0.1:4444", LaunchMode::Window, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"/opt/quillbay/bin/quillbay"};
    for (const auto& argument : c.arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // The variable's value goes in as a parameter, so this test leaves the process environment
    // alone and can tell "not set" from empty.
    LaunchDecision decision =
        selectLaunchMode(static_cast<int>(argv.size() - 1), argv.data(), c.server);
    const std::string label =
        (c.arguments.empty() ? "(none)" : c.arguments[0]) + " " + c.server.value_or("(not set)");
    EXPECT_EQ(decision.mode, c.mode) << label;
    EXPECT_EQ(decision.automation, c.automation) << label;
  }
}

TEST(LaunchModes, DeveloperToolsOnlyForTheValueOne) {
  for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{
           {nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"yes", false}}) {
    // A null value stands for an unset variable, which setenv cannot express.
    if (value) {
      setenv("QUILLBAY_INSPECTOR", value, 1);
    } else {
      unsetenv("QUILLBAY_INSPECTOR");
    }
    EXPECT_EQ(developerToolsRequested(), on) << (value ? value : "(not set)");
  }
  // The environment belongs to the whole process, and forked programs inherit it. Without this,
  // the last row's "yes" would stay set for the tests that follow.
  unsetenv("QUILLBAY_INSPECTOR");
}

// The count of 4 covers the program name and three arguments. The program name is dropped and the
// interpreter's path takes its place as argument zero; the empty argument and the one with a blank
// each stay a single item.
TEST(LaunchModes, PythonCommandPutsFlagsAndScriptBeforeTheArgumentsUnchanged) {
  const char* argv[] = {"quillbay", "plain", "", "x -psn_9", nullptr};
  PythonCommand command = pythonCommand("/res", 4, argv);
  EXPECT_EQ(command.python, "/res/python/bin/python3");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"/res/python/bin/python3", "-B", "-s",
                                                         "/res/boot.py", "plain", "", "x -psn_9"}));
}

// ---- the real program ------------------------------------------------------------------------

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the built program with `arguments` and HOME/QUILLBAY_RESOURCE_DIR set as given, from the
// folder `cwd`.
ProgramRun runQuillbay(const std::vector<std::string>& arguments, const std::string& home,
                       const std::string& resources, const std::string& cwd) {
  // Output goes to files rather than pipes, so the parent can just wait: a full pipe that nobody
  // reads would block the child for good.
  std::string outPath = home + "/.run-out", errPath = home + "/.run-err";
  std::string program = std::string(QB_APP_ROOT) + "/bin/quillbay";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // 126 and 127 mark failures of this helper's own steps, a folder that can't be entered or a
    // program that can't be run. _exit leaves without running the exit handlers or flushing the
    // stdio buffers copied from the test process.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("HOME", home.c_str(), 1);
    setenv("QUILLBAY_RESOURCE_DIR", resources.c_str(), 1);
    setenv("QB_TEST_MARK", "passed on", 1);
    // Cleared so that a value from the developer's shell can't reach the program; the later check
    // that nothing was added to the environment depends on it.
    unsetenv("PYTHONUNBUFFERED");
    unsetenv("HEARTHNEST_DATA_DIR");
    std::vector<char*> argv{program.data()};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Returns only on failure, so the next line is reached only then.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = test::readFile(outPath);
  run.err = test::readFile(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

TEST(CommandLineMode, HandsEveryArgumentToTheBundledPythonUnchanged) {
  test::TemporaryHome home;
  std::string resources =
      test::makeResourceFolder(home.path(), QB_FIXTURES_DIR "/host_argv_boot.py");
  std::string cwd = home.path() + "/somewhere";
  fs::create_directories(cwd);

  const std::vector<std::string> arguments = {"plain", "with blank", "",
                                              "-psn",  "-PSN_1",     "x -psn_9"};
  ProgramRun run = runQuillbay(arguments, home.path(), resources, cwd);

  EXPECT_EQ(run.status, 7) << run.err;  // the script's own status: the process was replaced
  auto seen = nlohmann::json::parse(run.out);
  std::vector<std::string> expected = {resources + "/python/bin/python3", "-B", "-s",
                                       resources + "/boot.py"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(seen["orig_argv"].get<std::vector<std::string>>(), expected);
  EXPECT_TRUE(seen["no_bytecode"].get<bool>());
  EXPECT_TRUE(seen["no_user_site"].get<bool>());
  EXPECT_EQ(seen["cwd"], cwd);
  EXPECT_EQ(seen["mark"], "passed on");
  EXPECT_TRUE(seen["unbuffered"].is_null()) << "nothing is added to the environment";
  // The window folder lies under Library, so its absence shows that no window start prepared
  // anything here.
  EXPECT_FALSE(fs::exists(home.path() + "/.hearthnest"));
  EXPECT_FALSE(fs::exists(home.path() + "/Library"));
}

// The resource folder gets the script but no python/bin/python3, so starting the interpreter fails
// with "No such file or directory".
TEST(CommandLineMode, MissingInterpreterIsReportedOnStandardErrorWithStatusOne) {
  test::TemporaryHome home;
  std::string resources = home.path() + "/resources";
  fs::create_directories(resources);
  fs::copy_file(std::string(QB_FIXTURES_DIR) + "/host_argv_boot.py", resources + "/boot.py");

  ProgramRun run = runQuillbay({"serve"}, home.path(), resources, home.path());

  // Status 1 differs from the helper's 126 and 127, so the built program itself ran and reported
  // the failure.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quillbay: couldn't start the bundled Python: No such file or directory\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(home.path() + "/.hearthnest"));
  EXPECT_FALSE(fs::exists(home.path() + "/Library"));
}

}  // namespace
}  // namespace qb::app
