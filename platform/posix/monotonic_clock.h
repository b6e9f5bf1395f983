// The one clock for deadlines and the stop sequence, free of GLib so the guard uses it too.
#pragma once

#include <chrono>

namespace qb::platform {

// Seconds on the monotonic clock (CLOCK_MONOTONIC): never set back, so a deadline holds.
inline double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace qb::platform
