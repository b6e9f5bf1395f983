#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pidfd.h"
#include "platform/linux/proc.h"
#include "platform/posix/unique_fd.h"
#include "platform/system.h"

extern char** environ;

namespace qb::platform {
namespace {

// Set by the stand-in for the host program: the stand-in's pid, and the host's end of the channel
// on which it asks the stand-in to open URIs.
constexpr const char* kStandInVariable = "QUILLBAY_STAND_IN";
constexpr const char* kChannelVariable = "QUILLBAY_STAND_IN_CHANNEL";
// The program the stand-in opens each URI with, beside the host's.
constexpr const char* kOpenerName = "quillbay-open";

int gChannel = -1;  // the host's end, once adopted
constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t gHost = 0;
volatile sig_atomic_t gEarly = 0;  // a signal that came before the host was there

void passOn(int signal) {
  if (gHost > 0) {
    kill(static_cast<pid_t>(gHost), signal);
  } else {
    gEarly = signal;
  }
}

// Ends this process the way the host ended, so the shell or launcher sees the same status.
[[noreturn]] void endLike(int status) {
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    // The host's own core, if any, is the one that matters.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// What is left of the host's process group once the host has ended is the web engine's helpers
// (the network process, the page's sandbox and web process, the bus proxy) and the sandbox
// check's bubblewrap: the guard and the server have groups of their own. A host that ended in
// order has ended its page already and the rest follows within moments; one that was killed or
// crashed left a page that may be stuck and runs on. Either way nothing of it outlives the
// program: the rest is killed, at once after a killed host, after a short grace otherwise. The
// group's id can't be taken by another process while any member is left, so the signal reaches
// no stranger.
// Whether a process of `group` still runs (zombies, which only wait to be reaped, don't count).
bool groupRuns(pid_t group) {
  bool runs = false;
  const bool listed = forEachProcess([&](const ProcessStat& stat) {
    runs = stat.group == group && !stat.ended();
    return !runs;
  });
  if (!listed) return kill(-group, 0) == 0;
  return runs;
}

// Waits up to `milliseconds` for `group` to have no running process; whether it has none.
bool groupEndsWithin(pid_t group, int milliseconds) {
  constexpr int kStepMilliseconds = 20;
  for (int waited = 0; groupRuns(group); waited += kStepMilliseconds) {
    if (waited >= milliseconds) return false;
    const timespec step = {0, kStepMilliseconds * 1000000L};
    nanosleep(&step, nullptr);
  }
  return true;
}

void endWhatTheHostLeft(pid_t host, int status) {
  constexpr int kGraceMilliseconds = 2000;
  if (!WIFSIGNALED(status) && groupEndsWithin(host, kGraceMilliseconds)) return;
  kill(-host, SIGKILL);
  // kill() delivers a SIGKILL but does not wait for it to be carried out: the stand-in ends once
  // the group has.
  groupEndsWithin(host, kGraceMilliseconds);
}

std::string besideProgram(const std::string& program, const char* name) {
  const auto slash = program.rfind('/');
  return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + name;
}

// Starts the opener for one URI the host sent, in a session of its own: what it opens is then
// neither in the terminal's process group (a Ctrl+C there is not for it) nor in the host's (whose
// remains are ended with the host).
std::optional<pid_t> startOpener(const std::string& opener, const std::string& uri) {
  std::string path = opener;
  std::string argument = uri;
  char* args[] = {path.data(), argument.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, path.c_str(), nullptr, &attributes, args, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::nullopt;
  return pid;
}

// One message from the host: a URI to open; nothing when the host closed its end or sent nothing
// readable.
std::optional<std::string> receiveUri(int channel) {
  const ssize_t size = recv(channel, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size <= 0) {
    if (size < 0 && (errno == EINTR || errno == EAGAIN)) return std::string();
    return std::nullopt;
  }
  std::string uri(static_cast<size_t>(size), '\0');
  if (recv(channel, uri.data(), uri.size(), MSG_DONTWAIT) != size) return std::string();
  return uri;
}

struct Opener {
  pid_t pid;
  UniqueFd ended;  // its pidfd
};

// Waits for the host's end while serving its requests to open URIs, each opener reaped by its
// own pid as it ends. Returns the host's wait status.
int serveUntilTheHostEnds(pid_t host, UniqueFd channel, const std::string& opener) {
  UniqueFd hostEnded(openPidfd(host));
  int status = 0;
  if (!hostEnded.valid()) {
    // No pidfds: the host opens what it opens itself once its end of the channel is closed.
    channel.reset();
    while (waitpid(host, &status, 0) < 0) {
      if (errno != EINTR) _exit(1);
    }
    return status;
  }
  std::vector<Opener> openers;
  for (;;) {
    std::vector<pollfd> watched = {{hostEnded.get(), POLLIN, 0}, {channel.get(), POLLIN, 0}};
    for (const Opener& each : openers) watched.push_back({each.ended.get(), POLLIN, 0});
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;  // a signal passed on
      break;
    }
    if (watched[0].revents != 0) break;
    // Those watched in this round; one started below is looked at from the next.
    const size_t lookedAt = watched.size() - 2;
    for (size_t i = lookedAt; i-- > 0;) {
      if (watched[2 + i].revents == 0) continue;
      while (waitpid(openers[i].pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      openers.erase(openers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (watched[1].revents != 0) {
      std::optional<std::string> uri = receiveUri(channel.get());
      if (!uri) {
        channel.reset();  // poll ignores the -1 from now on
      } else if (!uri->empty()) {
        if (std::optional<pid_t> pid = startOpener(opener, *uri)) {
          openers.push_back({*pid, UniqueFd(openPidfd(*pid))});
          // Without its pidfd it is waited for at once: it only hands the URI on.
          if (!openers.back().ended.valid()) {
            waitpid(*pid, nullptr, 0);
            openers.pop_back();
          }
        }
      }
    }
  }
  while (waitpid(host, &status, 0) < 0) {
    if (errno != EINTR) _exit(1);
  }
  return status;
}

}  // namespace

void runAsStandIn(const std::string& program, char* const argv[]) {
  std::vector<std::string> variables;
  const std::string prefix = std::string(kStandInVariable) + "=";
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0 &&
        std::strncmp(*entry, kChannelVariable, std::strlen(kChannelVariable)) != 0) {
      variables.emplace_back(*entry);
    }
  }
  variables.push_back(prefix + std::to_string(getpid()));
  // The host's end is inherited (no close-on-exec); the stand-in's own end is not.
  int channel[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, channel) == 0) {
    fcntl(channel[0], F_SETFD, FD_CLOEXEC);
    variables.push_back(std::string(kChannelVariable) + "=" + std::to_string(channel[1]));
  }
  UniqueFd ownEnd(channel[0]);
  UniqueFd hostEnd(channel[1]);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  struct sigaction forward = {};
  forward.sa_handler = passOn;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  for (int signal : kPassedOn) sigaction(signal, &forward, nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t host = 0;
  int failed = posix_spawn(&host, program.c_str(), nullptr, &attributes, argv, environment.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    std::fprintf(stderr, "quillbay: couldn't start the window: %s\n", std::strerror(failed));
    _exit(1);
  }
  gHost = host;
  if (gEarly != 0) kill(host, gEarly);
  hostEnd.reset();  // the host's own now: the stand-in notices when it closes
  const int status =
      serveUntilTheHostEnds(host, std::move(ownEnd), besideProgram(program, kOpenerName));
  endWhatTheHostLeft(host, status);
  endLike(status);
}

void adoptStandIn(bool outliveStandIn) {
  const char* standIn = std::getenv(kStandInVariable);
  if (!standIn) return;
  std::string expected = standIn;
  unsetenv(kStandInVariable);  // not for the server or anything the host opens
  if (const char* channel = std::getenv(kChannelVariable)) {
    char* end = nullptr;
    const long fd = std::strtol(channel, &end, 10);
    struct stat info {};
    if (end != channel && *end == '\0' && fd > STDERR_FILENO && fd < INT_MAX &&
        fstat(static_cast<int>(fd), &info) == 0 && S_ISSOCK(info.st_mode)) {
      gChannel = static_cast<int>(fd);
      // Not for the server, the web engine or anything else the host starts.
      fcntl(gChannel, F_SETFD, FD_CLOEXEC);
    }
    unsetenv(kChannelVariable);
  }
  if (!outliveStandIn) prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A stand-in that died before that request took effect will never pass anything on.
  if (std::to_string(getppid()) != expected) {
    std::fprintf(stderr, "quillbay: the program that started the window is gone\n");
    _exit(1);
  }
}

bool openThroughStandIn(const std::string& uri) {
  if (gChannel < 0 || uri.empty()) return false;
  const ssize_t sent = send(gChannel, uri.data(), uri.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(uri.size());
}

}  // namespace qb::platform
