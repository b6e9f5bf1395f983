// A page that keeps asking: its dialogs that come one right after another are counted, and from
// the third of such a run the dialog offers to refuse the page's later ones.
#pragma once

#include <chrono>
#include <optional>

namespace qb {

inline constexpr const char* kNoMoreDialogsText = "Don't let quillbay's page show more dialogs";

// Main thread only; times are the caller's.
class DialogStreak {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A dialog less than this after the previous one ended continues the run.
  static constexpr std::chrono::seconds kGap{3};
  static constexpr int kOfferFrom = 3;

  // A dialog opens at `now`: whether it offers the check box (the third of a run, and on).
  bool opens(TimePoint now);
  void ends(TimePoint now);

 private:
  int length_ = 0;
  int open_ = 0;
  std::optional<TimePoint> lastEnd_;
};

}  // namespace qb
