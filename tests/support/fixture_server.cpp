/*
 * Launches a Python fixture script as a child process for a test and captures its standard output
 * through a pipe. The constructor waits for the first line, from which port() and url() derive the
 * address; output() later collects whatever else was printed, and the destructor kills and reaps
 * the child. Separate helpers build the child's environment, parse JSON-lines records and find a
 * port that refuses connections.
 */
#include "tests/support/fixture_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "tests/support/test_home.h"

extern char** environ;

namespace qb::test {

std::vector<std::string> environmentWith(const Environment& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || change.first == name;
    if (!replaced) result.push_back(text);
  }
  // A change without a value only removes the inherited variable: it was filtered out above and is
  // not added back here.
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

FixtureServer::FixtureServer(const std::string& fixture, const std::vector<std::string>& arguments,
                             const Environment& changes) {
  std::vector<std::string> argv = {QB_SYSTEM_PYTHON, "-B",
                                   std::string(QB_FIXTURES_DIR) + "/" + fixture};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These pointers borrow from argv and environment, so neither vector may change before execve.
  // Building them before the fork leaves the child only simple system calls to make.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> environment = environmentWith(changes);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl, so a changed parent id reveals
    // one that died earlier.
    if (getppid() != parent) _exit(127);
    // The duplicate does not inherit O_CLOEXEC, so stdout survives execve while both original pipe
    // ends close.
    dup2(fds[1], STDOUT_FILENO);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file after the child exits.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  output_fd_ = fds[0];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (output_.find('\n') == std::string::npos) {
    // Recomputing the remainder keeps the ten seconds a total limit, however many partial reads or
    // interruptions occur.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{output_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t n = read(output_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output_.append(buffer, static_cast<size_t>(n));
  }
  const auto end = output_.find('\n');
  if (end != std::string::npos) firstLine_ = output_.substr(0, end);
  // Non-blocking mode lets output() drain what is available and return instead of waiting on a
  // live child.
  fcntl(output_fd_, F_SETFL, fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
}

FixtureServer::~FixtureServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (output_fd_ >= 0) close(output_fd_);
}

// A first line of "port 8123" yields 8123; anything else, including no line at all, yields 0.
int FixtureServer::port() const {
  int port = 0;
  std::istringstream in(firstLine_);
  std::string word;
  if (in >> word && word == "port" && in >> port) return port;
  return 0;
}

std::string FixtureServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

const std::string& FixtureServer::output() {
  if (output_fd_ < 0) return output_;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(output_fd_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return output_;
}

std::vector<nlohmann::json> recordOf(const std::string& path) {
  std::vector<nlohmann::json> entries;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a malformed or half-written line comes back discarded and is skipped.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

int refusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 from the zeroed address makes the kernel choose a free one, which getsockname reads
  // back.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace qb::test
