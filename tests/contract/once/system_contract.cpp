// system.h's promises, run once: it has one implementation, whatever the backend. The calls
// that only a whole program may make run in tests/contract/once/system_driver.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/headless/headless_platform.h"
#include "platform/system.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/processes.h"
#include "tests/support/test_home.h"

namespace qb::test {
namespace {

using platform::headless::HeadlessPlatform;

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

// The rest of the request: its environment and folder, its output and channel where they were
// asked for, a group of its own, and a clear signal mask with every signal's default handling.
// Contract: spawnWithoutFork
TEST(QuietSpawn, TheChildGetsItsEnvironmentFolderStreamsChannelAndGroup) {
  TemporaryHome home;
  int output[2], channel[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
  // Blocked and ignored here; the child gets neither.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, nullptr), 0);
  signal(SIGUSR2, SIG_IGN);
  platform::SpawnRequest request;
  request.argv = {
      kPython, "-c",
      "import os, signal\n"
      "os.write(3, b'on the channel')\n"
      "status = open('/proc/self/status').read()\n"
      "mask = [l.split()[1] for l in status.splitlines() if l.startswith('SigBlk')][0]\n"
      "print(os.environ.get('QB_MARK'), os.environ.get('HOME'), os.getcwd(),\n"
      "      os.getpgid(0) == os.getpid(), int(mask, 16),\n"
      "      signal.getsignal(signal.SIGUSR2) == signal.SIG_DFL)"};
  request.environment = std::vector<std::string>{"QB_MARK=a = b"};
  request.folder = home.path();
  request.output = output[1];
  request.channel = channel[1];
  request.ownProcessGroup = true;
  platform::QuickSpawn spawned = platform::spawnWithoutFork(request);
  close(output[1]);
  close(channel[1]);
  sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
  signal(SIGUSR2, SIG_DFL);
  ASSERT_GT(spawned.pid, 0) << spawned.error;
  auto readAll = [](int fd) {
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) said.append(chunk, got);
    close(fd);
    return said;
  };
  EXPECT_EQ(readAll(channel[0]), "on the channel");
  const std::string folder = std::filesystem::canonical(home.path()).string();
  EXPECT_EQ(readAll(output[0]), "a = b None " + folder + " True 0 True\n");
  int status = -1;
  ASSERT_EQ(waitpid(spawned.pid, &status, 0), spawned.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- the person, the process and the system -------------------------------------------------

// Contract: homeDirectory, passwordDatabaseHome, userName
TEST(System, TheHomeFolderIsHomeWhenSetElseThePasswordDatabasesAndTheUserIsTheDatabases) {
  TemporaryHome home;
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(platform::passwordDatabaseHome(), std::string(entry->pw_dir));
  // Read afresh each time.
  EXPECT_EQ(platform::homeDirectory(), home.path());
  setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(platform::homeDirectory(), "/somewhere/else");
  setenv("HOME", "", 1);
  EXPECT_EQ(platform::homeDirectory(), entry->pw_dir);
  unsetenv("HOME");
  EXPECT_EQ(platform::homeDirectory(), entry->pw_dir);
  // The login name, not what the environment claims.
  setenv("USER", "someone-else", 1);
  EXPECT_EQ(platform::userName(), entry->pw_name);
}

// Contract: environmentVariable, environment
TEST(System, TheEnvironmentIsTheProcessesInItsOrder) {
  for (const auto& name : platform::windowOnlyVariables()) unsetenv(name.c_str());
  unsetenv("QB_TEST_FIRST");
  unsetenv("QB_TEST_SECOND");
  EXPECT_EQ(platform::environmentVariable("QB_TEST_FIRST"), std::nullopt);
  setenv("QB_TEST_FIRST", "", 1);
  setenv("QB_TEST_SECOND", "x=y", 1);
  EXPECT_EQ(platform::environmentVariable("QB_TEST_FIRST"), "");
  EXPECT_EQ(platform::environmentVariable("QB_TEST_SECOND"), "x=y");
  std::vector<std::pair<std::string, std::string>> expected;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    expected.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  EXPECT_EQ(platform::environment(), expected);
}

// Contract: processId, operatingSystemDescription, machineArchitecture
TEST(System, TheProcessTheSystemAndTheMachineAreNamedAsTheSystemNamesThem) {
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self").string(),
            std::to_string(platform::processId()));
  // "NAME VERSION_ID" of os-release, without the quotes.
  std::map<std::string, std::string> release;
  std::ifstream file("/etc/os-release");
  for (std::string line; std::getline(file, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    release[line.substr(0, equals)] = value;
  }
  ASSERT_TRUE(release.count("NAME"));
  EXPECT_EQ(platform::operatingSystemDescription(),
            release["NAME"] + (release.count("VERSION_ID") ? " " + release["VERSION_ID"] : ""));
#if defined(__x86_64__)
  EXPECT_EQ(platform::machineArchitecture(), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(platform::machineArchitecture(), "aarch64");
#else
  EXPECT_FALSE(platform::machineArchitecture().empty());
#endif
}

// ---- files and folders ----------------------------------------------------------------------

unsigned modeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Contract: PrivateFile::createEmpty, PrivateFile::isOpen, PrivateFile::write, PrivateFile::size,
// PrivateFile::error
TEST(PrivateFile, IsTheOwnersAloneEmptiedAtTheStartAndWrittenAtItsEnd) {
  TemporaryHome home;
  const std::string path = home.path() + "/log";
  {
    std::ofstream(path) << "what an earlier run left";
    chmod(path.c_str(), 0644);
  }
  platform::PrivateFile file = platform::PrivateFile::createEmpty(path);
  ASSERT_TRUE(file.isOpen()) << file.error().message();
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(file.size(), 0u);
  EXPECT_TRUE(file.write("one "));
  EXPECT_TRUE(file.write("two"));
  EXPECT_EQ(file.size(), 7u);
  EXPECT_EQ(readFile(path), "one two");
  EXPECT_FALSE(file.error());

  // A write the system refuses: false, and why. (A file size limit, its signal ignored.)
  signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 7;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_FALSE(file.write("three"));
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(file.error(), std::errc::file_too_large);

  platform::PrivateFile missing = platform::PrivateFile::createEmpty(home.path() + "/no/log");
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(missing.write("x"));
  EXPECT_EQ(missing.size(), 0u);
}

// Contract: writeFile, folderWritable
TEST(Files, WriteFileAppendsOrReplacesAndFolderWritableSaysWhyNot) {
  TemporaryHome home;
  const std::string path = home.path() + "/report";
  const mode_t mask = umask(022);
  EXPECT_FALSE(platform::writeFile(path, "one", platform::FileWrite::Append));
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_FALSE(platform::writeFile(path, " two", platform::FileWrite::Append));
  EXPECT_EQ(readFile(path), "one two");
  EXPECT_FALSE(platform::writeFile(path, "three", platform::FileWrite::Replace));
  EXPECT_EQ(readFile(path), "three");
  umask(mask);
  EXPECT_EQ(platform::writeFile(home.path() + "/no/report", "x", platform::FileWrite::Replace),
            std::errc::no_such_file_or_directory);

  EXPECT_FALSE(platform::folderWritable(home.path()));
  EXPECT_EQ(platform::folderWritable(home.path() + "/missing"),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::folderWritable(path + "/below"), std::errc::not_a_directory);
}

// Contract: makePrivateDirectory, makeDirectories
TEST(Files, FoldersAreMadeWithTheirParentsInTheModeAsked) {
  TemporaryHome home;
  const mode_t mask = umask(022);
  // Private: every folder made and the last one in exactly that mode, the umask notwithstanding.
  const std::string made = home.path() + "/a/b/c";
  platform::makePrivateDirectory(made, 0770);
  for (const std::string& folder : {home.path() + "/a", home.path() + "/a/b", made}) {
    EXPECT_EQ(modeOf(folder), 0770u) << folder;
  }
  std::filesystem::create_directory(home.path() + "/open");
  chmod((home.path() + "/open").c_str(), 0755);
  platform::makePrivateDirectory(home.path() + "/open", 0700);
  EXPECT_EQ(modeOf(home.path() + "/open"), 0700u);

  // Plain: the umask applies, and a folder that exists keeps its mode.
  EXPECT_TRUE(platform::makeDirectories(home.path() + "/x/y", 0777));
  EXPECT_EQ(modeOf(home.path() + "/x"), 0755u);
  EXPECT_EQ(modeOf(home.path() + "/x/y"), 0755u);
  EXPECT_TRUE(platform::makeDirectories(home.path() + "/open", 0777));
  EXPECT_EQ(modeOf(home.path() + "/open"), 0700u);
  std::ofstream(home.path() + "/file") << "x";
  EXPECT_FALSE(platform::makeDirectories(home.path() + "/file/below", 0777));
  umask(mask);
}

// ---- what only a whole program does (system_driver) -----------------------------------------

struct DriverRun {
  std::string output;
  bool ended = false;
};

platform::SpawnResult startProgram(HeadlessPlatform& platform, DriverRun& run,
                                   const std::string& executable,
                                   std::vector<std::string> arguments,
                                   const std::string& folder = "/") {
  platform::SpawnSpec launchSpec = childFixture({});
  launchSpec.executable = executable;
  launchSpec.arguments = std::move(arguments);
  launchSpec.workingDirectory = folder;
  return platform.launch(
      std::move(launchSpec),
      {[&run](std::string chunk) { run.output += chunk; }, [&run] { run.ended = true; }, {}});
}

// The installed places, from a copy of a program in each of the two folders an executable of
// the application is installed to.
// Contract: resourceDirectory, hostProgram, guardProgram
TEST(System, ThePlacesOfTheInstallationAreFoundFromTheRunningProgram) {
  TemporaryHome home;
  const std::string prefix = home.path() + "/prefix";
  for (const std::string folder : {"bin", "libexec/quillbay"}) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directories(prefix + "/" + folder);
    const std::string copy = prefix + "/" + folder + "/driver";
    std::filesystem::copy_file(QB_SYSTEM_DRIVER, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    for (const char* resources : {"", "/chosen/resources"}) {
      SCOPED_TRACE(resources);
      setenv("QUILLBAY_RESOURCE_DIR", resources, 1);
      HeadlessPlatform platform;
      DriverRun run;
      auto result = startProgram(platform, run, copy, {"places"});
      ASSERT_TRUE(result.process) << result.error->message;
      ASSERT_TRUE(platform.runUntil([&] { return run.ended && run.output.ends_with("\n"); }, 10));
      EXPECT_EQ(run.output, (*resources ? std::string(resources) : prefix + "/share/quillbay") +
                                "\n" + prefix + "/libexec/quillbay/quillbay-host\n" + prefix +
                                "/libexec/quillbay/quillbay-guard\n");
    }
  }
  unsetenv("QUILLBAY_RESOURCE_DIR");
}

// The same process goes on as the other program, with the environment and folder it had; a
// program that can't be run leaves the caller as it was, with the reason.
// Contract: replaceProcess
TEST(System, ReplaceProcessGoesOnAsTheOtherProgramOrSaysWhyNot) {
  TemporaryHome home;
  setenv("QB_MARK", "passed on", 1);
  HeadlessPlatform platform;
  DriverRun run;
  auto result =
      startProgram(platform, run, QB_SYSTEM_DRIVER,
                   {"replace", kPython, "-c",
                    "import os; print(os.getpid(), os.getcwd(), os.environ.get('QB_MARK'))"},
                   home.path());
  unsetenv("QB_MARK");
  ASSERT_TRUE(result.process) << result.error->message;
  const std::string pid = std::to_string(result.process->processIdentifier());
  const std::string folder = std::filesystem::canonical(home.path()).string();
  ASSERT_TRUE(platform.runUntil([&] { return run.ended && run.output.ends_with("on\n"); }, 10))
      << run.output;
  EXPECT_EQ(run.output, pid + "\n" + pid + " " + folder + " passed on\n");
  EXPECT_EQ(result.process->termination()->status, 0);

  std::string missing = "/nonexistent/program";
  char* argv[] = {missing.data(), nullptr};
  errno = 0;
  EXPECT_EQ(platform::replaceProcess(missing, argv), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A sandbox's inner process (the first of a pid namespace of its own) orphaned to the driver:
// reaped once it has ended and its end was told, or ended outright; the driver's own child of its
// namespace, ended, is left to its waiter every time.
// Contract: adoptOrphans, reapAdoptedOrphans, endAdoptedSandboxProcesses
TEST(System, AdoptedSandboxOrphansAreReapedOrEndedAndNoOtherChild) {
  HeadlessPlatform platform;
  DriverRun run;
  auto result = startProgram(platform, run, QB_SYSTEM_DRIVER, {"orphans"});
  ASSERT_TRUE(result.process) << result.error->message;
  ASSERT_TRUE(platform.runUntil([&] { return run.ended && run.output.ends_with("\n"); }, 30))
      << run.output;
  EXPECT_EQ(run.output,
            "adopted\nrunning one left\nemptied\ntold\nended one reaped\nplain left\n"
            "sandbox ended\nplain left\nplain 7\n");
  EXPECT_EQ(result.process->termination()->status, 0);
}

// The stand-in (runAsStandIn) runs the driver as its host: the host takes the stand-in's marks
// out of its environment, has the stand-in start the opener beside its program for a URI, and
// dies with the stand-in. Without a stand-in nothing can be opened through one, and a host whose
// stand-in is gone does not run.
// Contract: runAsStandIn, adoptStandIn, openThroughStandIn
TEST(StandInHost, AdoptsItsStandInOpensThroughItAndDiesWithIt) {
  TemporaryHome home;
  EXPECT_FALSE(platform::openThroughStandIn("https://outside.invalid/"));
  const std::string host = home.path() + "/host";
  std::filesystem::create_symlink(QB_SYSTEM_DRIVER, host);
  const std::string opener = home.path() + "/quillbay-open";
  std::ofstream(opener)
      << "#!" << kPython << "\n"
      << "import os, sys\n"
      << "open(os.environ['QB_OPENED'] + '.part', 'w').write(sys.argv[1])\n"
      << "os.rename(os.environ['QB_OPENED'] + '.part', os.environ['QB_OPENED'])\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const std::string opened = home.path() + "/opened";
  setenv("QB_OPENED", opened.c_str(), 1);
  HeadlessPlatform platform;
  DriverRun run;
  auto result = startProgram(platform, run, QB_STAND_IN_DRIVER,
                             {host, "host", "host", "quillbay://invite/a b?c=d"});
  unsetenv("QB_OPENED");
  ASSERT_TRUE(result.process) << result.error->message;
  ASSERT_TRUE(platform.runUntil([&] { return run.output.ends_with("sent\n"); }, 10)) << run.output;
  int hostPid = 0;
  ASSERT_EQ(std::sscanf(run.output.c_str(), "host %d", &hostPid), 1) << run.output;
  EXPECT_EQ(run.output, "host " + std::to_string(hostPid) + "\nmarks gone\nempty refused\nsent\n");
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(opened); }, 10));
  EXPECT_EQ(readFile(opened), "quillbay://invite/a b?c=d");

  result.process->requestStop(platform::StopRequest::Kill);
  EXPECT_TRUE(runsNoMore(hostPid, 10)) << processStatus(hostPid);
  ASSERT_TRUE(platform.runUntil([&] { return run.ended; }, 10));

  // A host whose stand-in is gone before it was adopted ends at once, saying so.
  setenv("QUILLBAY_STAND_IN", "1", 1);  // the system's first process, not the driver's parent
  DriverRun alone;
  auto orphaned = startProgram(platform, alone, QB_SYSTEM_DRIVER, {"host", "quillbay://x"});
  unsetenv("QUILLBAY_STAND_IN");
  ASSERT_TRUE(orphaned.process) << orphaned.error->message;
  ASSERT_TRUE(platform.runUntil([&] { return alone.ended && alone.output.ends_with("\n"); }, 10));
  EXPECT_EQ(alone.output, "quillbay: the program that started the window is gone\n");
  EXPECT_EQ(orphaned.process->termination()->status, 1);
}

}  // namespace
}  // namespace qb::test
