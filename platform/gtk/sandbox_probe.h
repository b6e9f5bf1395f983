// Whether the page's web process can run in WebKit's sandbox here. WebKit runs each web process
// under bubblewrap when the context asks for it; where bubblewrap cannot make its namespaces
// (user namespaces refused by the kernel, a security module or a container) the web process never
// starts and WebKit aborts the whole program. So bubblewrap is asked first, by running it the way
// the sandbox does, and the sandbox is only asked for when it answered.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/posix/unique_fd.h"

namespace qb::platform::gtk {

// Where WebKit runs them from: compiled into WebKit, not looked up in PATH.
inline constexpr const char* kBubblewrapProgram = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxyProgram = "/usr/bin/xdg-dbus-proxy";
// WebKit's own switch that keeps the sandbox off, whatever the context asks for.
inline constexpr const char* kSandboxSwitch = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// One check, started at construction and read (waited for) once. Main thread only.
class SandboxProbe {
 public:
  static constexpr int kTimeLimitMs = 5000;

  // Starts bubblewrap making a sandbox's namespaces around `true`, unless WebKit's switch is set
  // or a program the sandbox needs is missing (those are known at once).
  SandboxProbe();
  // A check still running is killed with every process it made (the first process of its pid
  // namespace included), and what of it is this process's to reap is reaped.
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // Why the page has to run without a sandbox, or nothing when it can have one. The first call
  // waits for the check, at most kTimeLimitMs; a check that takes longer counts as failed. Nothing
  // of the check runs on after it.
  const std::optional<std::string>& reasonWithoutSandbox();

 private:
  void finish();

  pid_t pid_ = 0;
  UniqueFd messages_;  // bubblewrap's standard error
  bool finished_ = false;
  std::optional<std::string> reason_;
};

}  // namespace qb::platform::gtk
