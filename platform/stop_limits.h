// The server stop's time limits, all from one stop wait, so the host's stop, the guard's road and
// the host's last wait after its loop agree.
#pragma once

namespace qb::platform {

struct StopLimits {
  double stopWait = 5.0;

  // The host's own stop: SIGINT, then at most this long before SIGTERM.
  double hostStop() const { return stopWait; }
  // A stop road the host runs itself never lasts longer: SIGINT, SIGTERM and SIGKILL one wait
  // apart, one more for a member that cannot be ended, and 2 s to spare.
  double road() const { return 3 * stopWait + 2; }
  // After the window's loop, a server whose guard died is still on its way out: at most two
  // waits, and 1 s to spare.
  double lastWait() const { return 2 * stopWait + 1; }
};

}  // namespace qb::platform
