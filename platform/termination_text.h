// How a child ended, in the logs' words; shared by the backends and the portable core, so free
// of GLib.
#pragma once

#include <string>

#include "platform/platform.h"

namespace qb::platform {

// "exit code N", "signal N" or "status unknown".
inline std::string describeEnd(const Termination& end) {
  switch (end.reason) {
    case Termination::Reason::Exit:
      return "exit code " + std::to_string(end.status);
    case Termination::Reason::UncaughtSignal:
      return "signal " + std::to_string(end.status);
    case Termination::Reason::Unknown:
      break;
  }
  return "status unknown";
}

}  // namespace qb::platform
