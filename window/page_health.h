// A page that hangs or keeps crashing: the bar's texts and the count of the page's ends that
// stops a crash loop. The controller's side lives in window/page_health.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "platform/platform.h"

namespace qb {

inline constexpr const char* kPageNotRespondingText = "quillbay's page isn't responding.";
inline constexpr const char* kPageStoppedWorkingText = "quillbay's page stopped working.";
inline constexpr const char* kWaitButtonTitle = "Wait";
inline constexpr const char* kReloadPageButtonTitle = "Reload Page";

// The bars above the page: while it does not respond ("Wait" is also Escape), and once it has
// ended too often to be loaded again unasked.
platform::PageBarContent pageNotRespondingBar();
platform::PageBarContent pageStoppedWorkingBar();

// Counts the ends of the page's web process that the window would answer with a reload; the
// `limit`-th within `window` of each other stops the reloads. Main thread only.
class PageEndCount {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kLimit = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records an end at `now`; true when it is the limit-th within the window (counted from the
  // last reset).
  bool recordEnd(TimePoint now);
  void reset() { ends_.clear(); }

 private:
  std::deque<TimePoint> ends_;
};

}  // namespace qb
