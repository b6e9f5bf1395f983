// What the host asks of the operating system outside any backend: the person's home folder and
// user name, the environment, the running system, the resource folder, and the few file
// operations the standard library cannot do safely. Implemented once, for Linux
// (platform/linux/system.cpp); usable from any thread, in both launch modes.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qb::platform {

// The person's home folder: $HOME when set and not empty, else the password database's entry.
// Read afresh on each call.
std::string homeDirectory();
// The home folder the password database names for the process's user, when it names one.
std::optional<std::string> passwordDatabaseHome();
// The login name of the process's user.
std::string userName();
// An environment variable, or nothing when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);
// The whole environment as the person started the program, in its order: a cache home this
// process took for itself (useOwnCacheHome) is not in it, the person's own is, and the window
// program's own variables (windowOnlyVariables) are not.
std::vector<std::pair<std::string, std::string>> environment();
// Variables meant for the window program alone: QUILLBAY_INSPECTOR (the page's developer tools)
// and WebKit's remote inspection, WEBKIT_INSPECTOR_SERVER and WEBKIT_INSPECTOR_HTTP_SERVER, which
// open a loopback port without authentication to whatever web engine reads them. Neither the
// server nor what the desktop opens gets them.
const std::vector<std::string>& windowOnlyVariables();

// Gives this process `folder` as its XDG cache home (XDG_CACHE_HOME), for the libraries it loads;
// GLib reads it once, at its first use, so call this before anything asks GLib for it. What the
// process starts with environment() and what personsCacheHome() says stay the person's.
void useOwnCacheHome(const std::string& folder);
// XDG_CACHE_HOME as the person started the program (nothing: not set).
std::optional<std::string> personsCacheHomeVariable();
// Sets `name` to `value` for the libraries in this process when the person has not set it; like
// the own cache home, it stays out of environment(). Before any other thread starts.
void setOwnDefault(const std::string& name, const std::string& value);
// The variables setOwnDefault set (none of them the person's), for what the desktop opens.
std::vector<std::string> ownDefaults();
// The person's cache home, by GLib's rule: that variable when not empty, else ~/.cache.
std::string personsCacheHome();
int processId();

// The running system's name and version as people know it ("Debian GNU/Linux 12"), and the
// machine's architecture ("x86_64").
std::string operatingSystemDescription();
std::string machineArchitecture();

// The folder of this executable's resources: "share/quillbay" in the folder it was installed to
// (the prefix: the executable's own path, /proc/self/exe, less "bin/" or
// "libexec/quillbay/"), so the same lookup works in the build tree and after installation.
// QUILLBAY_RESOURCE_DIR, when set and not empty, wins (tests).
std::string resourceDirectory();

// Replaces the process image with the program at `path` (no PATH search), given the
// null-terminated `argv`; the environment, working folder, standard streams and process identity
// pass on unchanged. Returns only on failure: -1, with the reason in errno.
int replaceProcess(const std::string& path, char* const argv[]);

// An append-only file handle opened readable and writable by its owner only (mode 0600; an
// existing file's mode is set to 0600 too). Not copyable; closes on destruction.
class PrivateFile {
 public:
  // Creates or empties the file at `path`. Check isOpen(), and error() for why not.
  static PrivateFile createEmpty(const std::string& path);
  PrivateFile() = default;
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  ~PrivateFile();
  bool isOpen() const { return fd_ >= 0; }
  // Writes all bytes at the end of what was written so far; false when the write failed, and
  // error() says why.
  bool write(const std::string& bytes);
  // The file's size now, as the system has it; 0 when it is not open.
  unsigned long long size() const;
  // Why the last open or write failed.
  const std::error_code& error() const { return error_; }

 private:
  int fd_ = -1;  // the system's descriptor
  std::error_code error_;
};

// Writes `bytes` to the file at `path`, creating it (mode 0666 under the umask) when missing:
// appended at its end, or in place of what it held. What went wrong, or nothing.
enum class FileWrite { Append, Replace };
std::error_code writeFile(const std::string& path, const std::string& bytes, FileWrite how);

// Whether this process may make and remove entries in the folder at `path`; why not, or nothing.
std::error_code folderWritable(const std::string& path);

// The window's program, "libexec/quillbay/quillbay-host" in the folder the running executable
// was installed to (the same lookup as the resource folder's).
std::string hostProgram();

// Makes this process a child subreaper (Linux): should the server's guard die, the server and
// its orphaned workers come to this process instead of the system's first process, so the host
// can finish their stop road and reap them. Orphans of the page's sandbox come to it too.
//
// Who reaps which child, so that no child ends a zombie and none is taken from its waiter:
// GLib and WebKit reap the children they start (a pidfd each; /proc can't tell an adopted orphan
// from one of theirs, so nothing here ever calls waitpid(-1)); the server's group is reaped by
// its stop road, by pid; the sandbox's orphans by reapAdoptedOrphans, told apart by their nested
// pid namespace, where GLib and WebKit never start a child. What the desktop is asked to open is
// started by the stand-in, outside this process's subtree (openThroughStandIn), so neither the
// program opened nor anything it leaves behind (GIO's launch double-forks: the program itself is
// an orphan) ever comes to this process; a host without a stand-in opens in-process. Installs
// a SIGCHLD handler (GLib's child watches use pidfds and install none) and returns a descriptor
// that becomes readable whenever a child of this process has ended: watch it and call
// reapAdoptedOrphans. -1 when the handler could not be had. For quillbay-host only, first thing
// in its main, before any thread or child exists.
int adoptOrphans();

// Reaps, by pid, every ended child of this process that lives in a pid namespace nested in this
// process's own: those are the inner processes of a sandbox (bubblewrap's), adopted when their
// parent ended. GLib and WebKit only ever make children in this process's own namespace, so no
// child they wait for is among them; nothing here calls waitpid(-1). The server's group is reaped
// by its stop road (platform/glib/child_process.h). Empties the descriptor adoptOrphans returned.
void reapAdoptedOrphans(int childEnded);

// Kills and reaps every child of this process that lives in a nested pid namespace, ended or not.
// For the sandbox check's end, before any page's sandbox exists: the first process of the check's
// pid namespace can outlive its bubblewrap (it ignores the parent-death signal that bubblewrap
// asks for) and comes to this process, a child subreaper, once that bubblewrap has been reaped.
void endAdoptedSandboxProcesses();

// A program to start without a fork: a fork first copies this process's map of its memory,
// milliseconds for a program with the web engine loaded. Standard input is /dev/null; a
// descriptor of -1 below is /dev/null too. The child gets no other descriptor of this process,
// a clear signal mask and every signal's default handling.
struct SpawnRequest {
  std::vector<std::string> argv;                        // argv[0] a path, not looked up
  std::optional<std::vector<std::string>> environment;  // "NAME=value"; none: this process's
  std::string folder;                                   // empty: this process's
  int output = -1;                                      // becomes 1
  int errors = -1;                                      // becomes 2
  int channel = -1;                                     // becomes 3 when not -1
  bool ownProcessGroup = false;
};
// The child's number, or the error number (errno's) when it could not be started; reaping it is
// the caller's.
struct QuickSpawn {
  int pid = -1;
  int error = 0;
};
QuickSpawn spawnWithoutFork(const SpawnRequest& request);

// The server's guard, "libexec/quillbay/quillbay-guard" beside the window's program (the same
// lookup); see platform/server_guard.h.
std::string guardProgram();

// Window mode in `quillbay`: starts `program` with `argv` and this environment as the host, the
// leader of a process group of its own, and stays in the caller's group as its stand-in: it passes
// SIGINT, SIGTERM and SIGHUP on to the host and ends as the host ended (same exit status, or the
// same signal). A terminal's Ctrl+C, sent to its whole foreground group, so reaches the host once,
// as a quit request, and never the web engine's helper processes, which share the host's group.
// The stand-in loads no window libraries, so it costs next to nothing while the window runs.
// Never returns; a host that can't be started is said on standard error, exit status 1.
[[noreturn]] void runAsStandIn(const std::string& program, char* const argv[]);

// The stand-in also opens what the host asks the desktop to open (openThroughStandIn): it starts
// "quillbay-open URI" beside the host's program, in a session of its own, and reaps it by its pid.

// The host's side, first thing in its main: when a stand-in started it, asks for SIGKILL when
// the stand-in dies (the host leaves with the process its caller knows, and the server with it)
// unless `outliveStandIn` (a WebDriver service kills the process it started at a session's end,
// while the window's close road still runs), takes its end of the stand-in's channel
// (close-on-exec) and removes the stand-in's marks from the environment. Ends the process at
// once, status 1, when the stand-in is already gone.
void adoptStandIn(bool outliveStandIn = false);

// Asks the stand-in to hand `uri` to the person's default program; false when there is no
// stand-in to ask (the host was started on its own) or it could not be asked. What is opened so
// is started outside this process's subtree: it is never this process's child, and what it
// leaves when it ends is never adopted by this process (adoptOrphans).
bool openThroughStandIn(const std::string& uri);

// Makes `path` and any missing parents, each folder it creates with `mode`; then sets `path`'s
// mode to `mode` (also when it existed). Failures are ignored.
void makePrivateDirectory(const std::string& path, unsigned mode);

// Makes `path` and any missing parents, each folder it creates with `mode` under the umask;
// folders that exist are left as they are. Returns whether `path` is a folder afterwards.
bool makeDirectories(const std::string& path, unsigned mode);

}  // namespace qb::platform
