// system.h's promises, run once: it has one implementation, whatever the backend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/test_home.h"

namespace qb::test {
namespace {

// ---- the environment ------------------------------------------------------------------------

// The window program's own cache home and its own defaults of other variables: set for the
// libraries in its process, while what it starts (environment()) and the folders it names itself
// (personsCacheHome()) keep the person's.

std::optional<std::string> inEnvironment(const std::string& name) {
  std::optional<std::string> found;
  int seen = 0;
  for (const auto& [key, value] : platform::environment()) {
    if (key == name) {
      found = value;
      ++seen;
    }
  }
  EXPECT_LE(seen, 1) << name;
  return found;
}

// Contract: useOwnCacheHome, environmentVariable, environment, personsCacheHomeVariable,
// personsCacheHome
TEST(CacheHome, ThePersonsStaysForWhatTheProgramStartsSetOrUnset) {
  TemporaryHome home;
  const std::string persons = home.path() + "/elsewhere";
  const std::string own = home.path() + "/.cache/quillbay/libraries";
  setenv("XDG_CACHE_HOME", persons.c_str(), 1);
  platform::useOwnCacheHome(own);
  EXPECT_EQ(platform::environmentVariable("XDG_CACHE_HOME"), own);
  EXPECT_EQ(inEnvironment("XDG_CACHE_HOME"), persons);
  EXPECT_EQ(platform::personsCacheHomeVariable(), persons);
  EXPECT_EQ(platform::personsCacheHome(), persons);

  // Unset (or empty) for the person: GLib's ~/.cache, and nothing for what is started.
  unsetenv("XDG_CACHE_HOME");
  platform::useOwnCacheHome(own);
  EXPECT_EQ(inEnvironment("XDG_CACHE_HOME"), std::nullopt);
  EXPECT_EQ(platform::personsCacheHomeVariable(), std::nullopt);
  EXPECT_EQ(platform::personsCacheHome(), home.path() + "/.cache");
  setenv("XDG_CACHE_HOME", "", 1);
  platform::useOwnCacheHome(own);
  EXPECT_EQ(inEnvironment("XDG_CACHE_HOME"), "");
  EXPECT_EQ(platform::personsCacheHome(), home.path() + "/.cache");

  // Set anew after, it is the person's again.
  setenv("XDG_CACHE_HOME", persons.c_str(), 1);
  EXPECT_EQ(inEnvironment("XDG_CACHE_HOME"), persons);
  EXPECT_EQ(platform::personsCacheHome(), persons);
}

// Contract: setOwnDefault, ownDefaults, environmentVariable, environment
TEST(OwnDefault, SetWhereThePersonSetNothingAndLeftOutOfWhatIsStarted) {
  const std::string name = "QB_TEST_OWN_DEFAULT";
  unsetenv(name.c_str());
  platform::setOwnDefault(name, "1");
  EXPECT_EQ(platform::environmentVariable(name), "1");
  EXPECT_EQ(inEnvironment(name), std::nullopt);
  EXPECT_EQ(platform::ownDefaults(), std::vector<std::string>{name});

  // The person's own value, even the same one, stays and is passed on.
  for (const char* persons : {"0", "", "1"}) {
    setenv(name.c_str(), persons, 1);
    platform::setOwnDefault(name, "2");
    EXPECT_EQ(platform::environmentVariable(name), persons);
    EXPECT_EQ(inEnvironment(name), persons);
    EXPECT_TRUE(platform::ownDefaults().empty());
  }
  unsetenv(name.c_str());
}

// Contract: windowOnlyVariables, environment
TEST(WindowOnlyVariables, TheInspectorsStayOutOfWhatIsStarted) {
  const std::vector<std::string> names = {"QUILLBAY_INSPECTOR", "WEBKIT_INSPECTOR_SERVER",
                                          "WEBKIT_INSPECTOR_HTTP_SERVER"};
  EXPECT_EQ(platform::windowOnlyVariables(), names);
  for (const auto& name : names) setenv(name.c_str(), "127.0.0.1:9222", 1);
  setenv("QB_TEST_PASSED_ON", "1", 1);
  for (const auto& name : names) {
    EXPECT_EQ(platform::environmentVariable(name), "127.0.0.1:9222");
    EXPECT_EQ(inEnvironment(name), std::nullopt) << name;
  }
  EXPECT_EQ(inEnvironment("QB_TEST_PASSED_ON"), "1");
  for (const auto& name : names) unsetenv(name.c_str());
  unsetenv("QB_TEST_PASSED_ON");
}

// ---- starting without a fork ----------------------------------------------------------------

// A start without a fork, as the sandbox check's: /dev/null for standard input and output,
// standard error on the descriptor given, nothing else (not even a descriptor this process
// leaves open across exec); a program that can't run gives its error number.
// Contract: spawnWithoutFork
TEST(QuietSpawn, TheChildHasNullInputAndOutputItsErrorTargetAndNothingElse) {
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  platform::SpawnRequest request;
  request.argv = {test::kPython, "-c",
                  "import os, sys\n"
                  "print(os.readlink('/proc/self/fd/0'), os.readlink('/proc/self/fd/1'),\n"
                  "      ' '.join(sorted(os.listdir('/proc/self/fd'))), file=sys.stderr)"};
  request.errors = ends[1];
  platform::QuickSpawn spawned = platform::spawnWithoutFork(request);
  close(ends[1]);
  ASSERT_GT(spawned.pid, 0) << spawned.error;
  std::string said;
  char chunk[256];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) said.append(chunk, got);
  close(ends[0]);
  int status = -1;
  ASSERT_EQ(waitpid(spawned.pid, &status, 0), spawned.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // 0-2 and the descriptor listing /proc/self/fd.
  EXPECT_EQ(said, "/dev/null /dev/null 0 1 2 3\n");
  close(stray);

  platform::SpawnRequest missingProgram;
  missingProgram.argv = {"/nonexistent/program"};
  platform::QuickSpawn missing = platform::spawnWithoutFork(missingProgram);
  EXPECT_EQ(missing.pid, -1);
  EXPECT_EQ(missing.error, ENOENT);
}

}  // namespace
}  // namespace qb::test
