#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/system.h"

namespace qb::platform {

void serverChildSetup(void* data) {
  const auto* setup = static_cast<const ServerChildSetupData*>(data);
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGINT);
  // The host may have died between the fork and the request: then no signal will ever come.
  if (setup && getppid() != static_cast<pid_t>(setup->parentPid)) {
    raise(SIGINT);
    _exit(1);
  }
}

}  // namespace qb::platform
