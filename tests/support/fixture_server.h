// The Python fixture servers of tests/fixtures run as processes of their own, what they record,
// and a loopback port where nobody listens. No toolkit, no main loop.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::test {

// Changes to the current environment: a value sets the variable, nothing removes it.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The current environment, as NAME=VALUE entries, with `changes` applied.
std::vector<std::string> environmentWith(const Environment& changes);

// A fixture of tests/fixtures (`fixture`: its file name) run by the system Python, its standard
// output a pipe. Killed and reaped with the object; the kernel kills it when the test program
// dies first.
class FixtureServer {
 public:
  explicit FixtureServer(const std::string& fixture, const std::vector<std::string>& arguments = {},
                         const Environment& changes = {});
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  // The first line it printed, without its newline, once printed or after 10 s; "" when it
  // printed none (it did not start, or ended first).
  const std::string& firstLine() const { return firstLine_; }
  // The port of a fixture whose first line is "port N"; 0 otherwise.
  int port() const;
  // "http://127.0.0.1:PORT" + `path`, for such a fixture.
  std::string url(const std::string& path) const;
  // Everything it printed so far, the first line included (what is in the pipe is read now).
  const std::string& output();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::string output_;
  std::string firstLine_;
};

// A fixture's record file: one JSON object a line, oldest first; lines that are no JSON are left
// out.
std::vector<nlohmann::json> recordOf(const std::string& path);

// A port on 127.0.0.1 where nobody listens (bound once, then closed).
int refusedPort();

}  // namespace qb::test
