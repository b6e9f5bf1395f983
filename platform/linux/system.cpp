/*
 * Gathers facts about the user, the machine, the environment and the install location, and starts
 * child processes, reaps orphans and writes files through Linux and POSIX calls. The environment
 * part rests on two shared records, the cache home and the defaults this process set: their
 * setters change the real environment, and environment() uses the records to undo those changes in
 * the list it returns. For orphans, adoptOrphans comes first, and the descriptor it returns is
 * what reapAdoptedOrphans drains. Failures come back as values (an empty optional, an error code,
 * -1), not as exceptions of this code's own.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/proc.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace qb::platform {

namespace {

// The entry lives in storage that the next getpwuid call may overwrite, so callers copy the string
// they need at once. Null when the user has no entry.
const passwd* passwordEntry() {
  return getpwuid(getuid());
}

// A value from /etc/os-release, without its quotes.
std::string osReleaseValue(const std::string& key) {
  // The second path is read when the first is missing and also when it lacks the key.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      // The match must start the line and include the "=", so asking for NAME passes over
      // PRETTY_NAME=.
      if (line.rfind(key + "=", 0) != 0) continue;
      std::string value = line.substr(key.size() + 1);
      // The length check keeps a value that is one lone quote from counting as both its opening
      // and its closing quote.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

constexpr const char* kCacheHomeVariable = "XDG_CACHE_HOME";

// The cache home this process took for itself, and the person's XDG_CACHE_HOME it replaced. Set
// before any thread starts, read afterwards.
struct CacheHomes {
  std::optional<std::string> own;
  // Empty when the person had none, which differs from one set to "".
  std::optional<std::string> persons;
};

CacheHomes& cacheHomes() {
  static CacheHomes homes;
  return homes;
}

// What setOwnDefault set, by name. Set before any thread starts, read afterwards.
std::map<std::string, std::string>& ownDefaultValues() {
  static std::map<std::string, std::string> values;
  return values;
}

}  // namespace

// An empty HOME counts as unset; the password database is asked next, and "/" is the last resort.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = passwordEntry(); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

// Ignores HOME, unlike homeDirectory, and reports a missing or empty entry instead of falling
// back.
std::optional<std::string> passwordDatabaseHome() {
  if (const passwd* entry = passwordEntry(); entry && entry->pw_dir && *entry->pw_dir) {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

std::string userName() {
  if (const passwd* entry = passwordEntry(); entry && entry->pw_name) return entry->pw_name;
  if (const char* user = std::getenv("USER"); user) return user;
  return {};
}

// A variable set to "" gives an empty string, an unset one gives nothing; setOwnDefault depends on
// that difference.
std::optional<std::string> environmentVariable(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

const std::vector<std::string>& windowOnlyVariables() {
  static const std::vector<std::string> names = {"QUILLBAY_INSPECTOR", "WEBKIT_INSPECTOR_SERVER",
                                                 "WEBKIT_INSPECTOR_HTTP_SERVER"};
  return names;
}

// The environment as the person gave it: this process's own cache home and defaults are taken out
// again, and so are the window-only variables. Entries without "=" are skipped.
std::vector<std::pair<std::string, std::string>> environment() {
  const CacheHomes& homes = cacheHomes();
  std::vector<std::pair<std::string, std::string>> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string name = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    // While no own cache home has been taken, homes.own is empty and equals no value, so the
    // variable passes through unchanged.
    if (name == kCacheHomeVariable && value == homes.own) {
      // setenv put this program's own where the person's stood; unset, it had no place.
      if (homes.persons) result.emplace_back(std::move(name), *homes.persons);
      continue;
    }
    // A default is dropped only while it still has the value recorded for it; a value set since
    // then is kept as the person's.
    if (auto own = ownDefaultValues().find(name);
        own != ownDefaultValues().end() && own->second == value) {
      continue;
    }
    if (std::ranges::find(windowOnlyVariables(), name) != windowOnlyVariables().end()) continue;
    result.emplace_back(std::move(name), std::move(value));
  }
  return result;
}

void useOwnCacheHome(const std::string& folder) {
  CacheHomes& homes = cacheHomes();
  // Must be read before homes.own changes, since it compares against the old one. With /a set by
  // the person, taking /x and then /y still leaves /a here: the second call finds /x, knows it as
  // its own and returns /a.
  homes.persons = personsCacheHomeVariable();
  homes.own = folder;
  ::setenv(kCacheHomeVariable, folder.c_str(), 1);
}

// Sets the variable unless the person has set it, be it to "". A value this function set earlier
// may be replaced: after "1", a call with "2" finds "1" recorded as its own and sets "2".
void setOwnDefault(const std::string& name, const std::string& value) {
  std::map<std::string, std::string>& own = ownDefaultValues();
  const std::optional<std::string> current = environmentVariable(name);
  const auto earlier = own.find(name);
  if (current && (earlier == own.end() || earlier->second != *current)) {
    // The person's.
    if (earlier != own.end()) own.erase(earlier);
    return;
  }
  own[name] = value;
  ::setenv(name.c_str(), value.c_str(), 1);
}

// Compares with the live environment, so a default that was changed or unset after setOwnDefault
// is left out.
std::vector<std::string> ownDefaults() {
  std::vector<std::string> names;
  for (const auto& [name, value] : ownDefaultValues()) {
    // Set anew since, it is the person's.
    if (environmentVariable(name) == value) names.push_back(name);
  }
  return names;
}

std::optional<std::string> personsCacheHomeVariable() {
  const CacheHomes& homes = cacheHomes();
  std::optional<std::string> current = environmentVariable(kCacheHomeVariable);
  // Set anew since (tests do), it is the person's again.
  return current && current == homes.own ? homes.persons : current;
}

// A variable set to "" counts as unset here, and .cache in the home directory is used.
std::string personsCacheHome() {
  std::optional<std::string> variable = personsCacheHomeVariable();
  if (variable && !variable->empty()) return *variable;
  return homeDirectory() + "/.cache";
}

int processId() {
  return static_cast<int>(getpid());
}

std::string operatingSystemDescription() {
  std::string name = osReleaseValue("NAME");
  std::string version = osReleaseValue("VERSION_ID");
  if (name.empty()) {
    utsname uts{};
    if (uname(&uts) == 0) return std::string(uts.sysname) + " " + uts.release;
    return "Linux";
  }
  return version.empty() ? name : name + " " + version;
}

std::string machineArchitecture() {
  utsname uts{};
  if (uname(&uts) == 0) return uts.machine;
  return "unknown";
}

namespace {

// The folder the running executable was installed to: its own folder less QB_BIN_DIR or
// QB_HOST_DIR (both relative to the prefix); "" when it can't be read.
std::filesystem::path installPrefix() {
  const std::filesystem::path executable = ownExecutable();
  if (executable.empty()) return {};
  std::string folder = executable.parent_path().string();
  // The leading "/" makes the match cover whole folder names. If QB_BIN_DIR were "bin", /opt/q/bin
  // would give /opt/q (10 - 3 - 1 = 6 characters), while /opt/q/sbin would not match.
  for (std::string relative : {QB_HOST_DIR, QB_BIN_DIR}) {
    if (folder.ends_with("/" + relative))
      return folder.substr(0, folder.size() - relative.size() - 1);
  }
  // In neither folder, the parent of the executable's folder is taken as the prefix.
  return executable.parent_path().parent_path();
}

}  // namespace

std::string resourceDirectory() {
  if (auto fromEnvironment = environmentVariable("QUILLBAY_RESOURCE_DIR");
      fromEnvironment && !fromEnvironment->empty()) {
    return *fromEnvironment;
  }
  std::filesystem::path prefix = installPrefix();
  if (prefix.empty()) return "share/quillbay";
  return (prefix / "share" / "quillbay").string();
}

std::string hostProgram() {
  return (installPrefix() / QB_HOST_DIR / "quillbay-host").string();
}

namespace {

// Read by the signal handler, which can take no argument of its own; -1 while no handler is
// installed.
int childEndedWriteEnd = -1;

// Runs at any point in the program, so it makes just one async-signal-safe call and puts errno
// back for the code it interrupted.
void onChildEnded(int) {
  const int saved = errno;
  const char mark = 0;
  // A full pipe already says so.
  ssize_t ignored = write(childEndedWriteEnd, &mark, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

int adoptOrphans() {
  // Orphaned descendants now become children of this process instead of init's, which is what lets
  // forEachNestedChild find them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int ends[2];
  // Non-blocking at both ends: the handler can't stall on a full pipe, and the draining loop in
  // reapAdoptedOrphans stops once the pipe is empty.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // Set before the handler can run; the handler keeps it for the program's life.
  childEndedWriteEnd = writeEnd.get();
  struct sigaction action = {};
  action.sa_handler = onChildEnded;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  if (sigaction(SIGCHLD, &action, nullptr) != 0) {
    // Both ends close on this return, so the handler's variable must not keep a number that
    // another file could get.
    childEndedWriteEnd = -1;
    return -1;
  }
  // Left open on purpose, as the handler goes on writing to it; the read end becomes the caller's.
  writeEnd.release();
  return readEnd.release();
}

namespace {

// Each child of this process in a pid namespace nested in its own, with its state letter.
// Read on the loop at every child's end: the children lists when the kernel keeps them, the whole
// of /proc otherwise.
template <typename Each>
void forEachNestedChild(Each each) {
  const pid_t self = getpid();
  auto visit = [&](const ProcessStat& stat) {
    // Read again: a listed child may have been reaped, its number taken by another process.
    if (stat.parent != self || !inNestedPidNamespace(stat.pid)) return;
    each(static_cast<pid_t>(stat.pid), stat.state);
  };
  if (std::optional<std::vector<int>> children = listedChildren()) {
    for (const int pid : *children) {
      // A child that ended and was reaped since the list was made has no stat any more and is
      // skipped.
      if (const std::optional<ProcessStat> stat = processStat(pid)) visit(*stat);
    }
    return;
  }
  forEachProcess([&](const ProcessStat& stat) {
    visit(stat);
    return true;
  });
}

}  // namespace

// Drains before it looks: a child that ends after the draining leaves a new mark and wakes the
// loop again, so its end isn't missed. Children outside a nested namespace are left alone, their
// status still there for whoever waits for them. A negative descriptor skips only the draining.
void reapAdoptedOrphans(int childEnded) {
  char drained[64];
  while (childEnded >= 0 && read(childEnded, drained, sizeof drained) > 0) {
  }
  forEachNestedChild([](pid_t pid, char state) {
    if (state == 'Z') waitpid(pid, nullptr, WNOHANG);
  });
}

void endAdoptedSandboxProcesses() {
  forEachNestedChild([](pid_t pid, char) {
    // From this namespace, a SIGKILL ends even the first process of a nested one.
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped; an error other than an interruption, such as the
    // child being reaped already, ends the wait.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

// Starts argv[0] by its path, without a PATH search. On success `pid` is set and `error` is 0;
// otherwise `error` holds the errno value.
QuickSpawn spawnWithoutFork(const SpawnRequest& request) {
  QuickSpawn spawned;
  if (request.argv.empty()) {
    spawned.error = EINVAL;
    return spawned;
  }
  // The pointers refer to the request's own strings, which must stay unchanged until posix_spawn
  // returns.
  auto pointers = [](const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& text : strings) result.push_back(const_cast<char*>(text.c_str()));
    result.push_back(nullptr);
    return result;
  };
  std::vector<char*> arguments = pointers(request.argv);
  std::vector<char*> environment;
  // No environment in the request means this process's own; one that is present but empty gives
  // the child no variables at all.
  if (request.environment) environment = pointers(*request.environment);
  // Copied above every number the child is given, so that no move overwrites another's source.
  constexpr int kAboveTargets = 10;
  UniqueFd copies[3];
  // Index 0 becomes the child's descriptor 1, index 1 its 2 and index 2 its 3. A negative number
  // means not given.
  const int given[3] = {request.output, request.errors, request.channel};
  for (int target = 0; target < 3; ++target) {
    if (given[target] < 0) continue;
    // With output 2 and errors 1, moving 2 onto 1 directly would lose the source of errors; copies
    // at, say, 10 and 11 avoid that. Close-on-exec keeps the copies out of other children.
    copies[target].reset(fcntl(given[target], F_DUPFD_CLOEXEC, kAboveTargets));
    if (!copies[target].valid()) {
      spawned.error = errno;
      return spawned;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!request.folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    const UniqueFd& copy = copies[fd - 1];
    if (copy.valid()) {
      posix_spawn_file_actions_adddup2(&actions, copy.get(), fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
  }
  // 3 without a channel. With one, the channel lands on 3 and closing starts at 4, which also
  // takes away the copies at 10 and above.
  int firstClosed = STDERR_FILENO + 1;
  if (copies[2].valid()) posix_spawn_file_actions_adddup2(&actions, copies[2].get(), firstClosed++);
  posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
  // The signals this process blocks or ignores (the loop's own handling of them) are not the
  // child's.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The dispositions of these two can't be changed, so they are left out of the set to reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.ownProcessGroup) {
    // Group 0 means a new group whose id is the child's pid, so a signal to -pid reaches the child
    // and those of its descendants that stay in the group.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  // posix_spawn returns the error number itself; errno is not consulted.
  spawned.error = posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(),
                              request.environment ? environment.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned.error == 0) spawned.pid = pid;
  return spawned;
}

std::string guardProgram() {
  return (installPrefix() / QB_HOST_DIR / "quillbay-guard").string();
}

// Returns only on failure, with -1 and errno set. On success the new program keeps this process's
// pid and environment.
int replaceProcess(const std::string& path, char* const argv[]) {
  return ::execv(path.c_str(), argv);
}

namespace {

// Call it right after the failed call, before anything else can change errno.
std::error_code lastError() {
  return std::error_code(errno, std::generic_category());
}

// Writes every byte, going on after an interrupted or partial write.
std::error_code writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    // If 4 of 10 bytes went out, the next round starts at offset 4 and asks for the remaining 6.
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

// On failure the returned object is not open and carries the reason in error_.
PrivateFile PrivateFile::createEmpty(const std::string& path) {
  PrivateFile file;
  file.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (!file.isOpen()) {
    file.error_ = lastError();
    return file;
  }
  // An existing file keeps its old mode on open: narrow it too, since the log holds a secret.
  ::fchmod(file.fd_, 0600);
  return file;
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    // The inner exchange takes the other's descriptor and leaves -1 there; the outer one stores it
    // here and hands the old one to `closing`, which closes it at the end of the block.
    UniqueFd closing(std::exchange(fd_, std::exchange(other.fd_, -1)));
    error_ = other.error_;
  }
  return *this;
}

PrivateFile::~PrivateFile() {
  UniqueFd closing(fd_);
}

// Each attempt replaces error_, so a later success clears an earlier failure. On a file that isn't
// open, error_ stays as it was.
bool PrivateFile::write(const std::string& bytes) {
  if (!isOpen()) return false;
  error_ = writeAll(fd_, bytes);
  return !error_;
}

// 0 also stands for a file that isn't open or can't be examined, not just for an empty one.
unsigned long long PrivateFile::size() const {
  struct stat info {};
  if (!isOpen() || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<unsigned long long>(info.st_size);
}

// A new file gets 0666 less the umask; an existing one keeps its mode. Without Append the old
// content is gone as soon as the file opens, so a failed write can leave it partial.
std::error_code writeFile(const std::string& path, const std::string& bytes, FileWrite how) {
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (how == FileWrite::Append ? O_APPEND : O_TRUNC);
  UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd.valid()) return lastError();
  if (std::error_code error = writeAll(fd.get(), bytes)) return error;
  // Some file systems report a failed write only at close, so the result is checked. release()
  // comes first so that the descriptor isn't closed a second time.
  if (::close(fd.release()) != 0) return lastError();
  return {};
}

// Creating an entry in a folder takes both write and search permission, hence the two bits.
std::error_code folderWritable(const std::string& path) {
  if (::access(path.c_str(), W_OK | X_OK) != 0) return lastError();
  return {};
}

// Creates each missing folder on the way and gives those it created exactly `mode`. Parents that
// already existed keep theirs, but the last folder is set to `mode` either way. Failures are not
// reported.
void makePrivateDirectory(const std::string& path, unsigned mode) {
  std::filesystem::path target(path);
  std::filesystem::path current;
  for (const auto& part : target) {
    current /= part;
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) == 0) {
      ::chmod(current.c_str(), static_cast<mode_t>(mode));  // umask may have narrowed it
    }
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Single mkdir failures are ignored, since most just mean that the folder exists; the final stat
// decides. Unlike makePrivateDirectory, it lets the umask narrow `mode` and leaves an existing
// folder's mode alone.
bool makeDirectories(const std::string& path, unsigned mode) {
  std::filesystem::path current;
  for (const auto& part : std::filesystem::path(path)) {
    current /= part;
    ::mkdir(current.c_str(), static_cast<mode_t>(mode));
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace qb::platform
