/*
 * Turns zoom requests into levels from kZoomSteps, applies them to the page and converts them to
 * and from saved text. Named changes and wheel notches both step from pageZoom_ and end in
 * setPageZoom, which brings the web view, the zoom actions, the saved text and the shown level
 * into line. The code relies on kZoomSteps rising from first to last.
 */
#include "window/page_zoom.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "host/qb_delegate.h"

namespace qb {

namespace {

constexpr int kStepCount = static_cast<int>(std::size(kZoomSteps));

int nearestStepIndex(double level) {
  int best = 0;
  for (int i = 1; i < kStepCount; ++i) {
    // Strictly nearer only: a tie keeps the smaller step.
    if (std::abs(kZoomSteps[i] - level) < std::abs(kZoomSteps[best] - level) - 1e-9) best = i;
  }
  return best;
}

std::string_view trimmed(std::string_view text) {
  const char* space = " \t\r\n";
  size_t start = text.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(space);
  return text.substr(start, end - start + 1);
}

}  // namespace

double nearestZoomStep(double level) {
  return kZoomSteps[nearestStepIndex(level)];
}

double zoomStepped(double level, int steps) {
  // A level between steps is snapped first and then moved; steps past either end stop at the end.
  int index = nearestStepIndex(level) + steps;
  if (index < 0) index = 0;
  if (index >= kStepCount) index = kStepCount - 1;
  return kZoomSteps[index];
}

double savedZoomLevel(const std::optional<std::string>& text) {
  if (!text) return kActualSize;
  std::string_view number = trimmed(*text);
  double level = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), level);
  // from_chars skips no leading blanks, hence the trimming, and stops at the first character it
  // cannot use, so the end check turns "1.10x" into actual size.
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(level)) {
    return kActualSize;
  }
  // A level outside the table falls back to actual size, not to the nearest end.
  if (level < kZoomSteps[0] || level > kZoomSteps[kStepCount - 1]) return kActualSize;
  return nearestZoomStep(level);
}

std::string zoomLevelText(double level) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", level);
  return text;
}

bool canZoomIn(double level) {
  return nearestStepIndex(level) < kStepCount - 1;
}

bool canZoomOut(double level) {
  return nearestStepIndex(level) > 0;
}

std::string zoomLevelName(double level) {
  // Rounded, not truncated: 1.15 * 100 is slightly below 115 in floating point.
  return "Zoom " + std::to_string(static_cast<long>(std::lround(level * 100))) + " %";
}

int WheelZoom::add(double notches) {
  if (!std::isfinite(notches)) return 0;
  // Turning the wheel back drops the unfinished part: after 0.6, a move of -0.5 leaves -0.5, not
  // 0.1.
  if ((pending_ > 0 && notches < 0) || (pending_ < 0 && notches > 0)) pending_ = 0;
  pending_ += notches;
  // A notch made of several smooth deltas may fall a hair short of 1.0 in floating point.
  double whole = std::trunc(pending_ + (pending_ > 0 ? 1e-9 : -1e-9));
  // The fraction waits for the next call: 0.5 and then 0.75 return 0 and 1, with 0.25 left.
  pending_ -= whole;
  return static_cast<int>(whole);
}

// ---- the controller's side ----------------------------------------------------------------------

void QBDelegate::enableZoomItems() {
  platform().setActionEnabled(platform::StandardAction::ZoomIn, canZoomIn(pageZoom_));
  platform().setActionEnabled(platform::StandardAction::ZoomOut, canZoomOut(pageZoom_));
}

void QBDelegate::setPageZoom(double level) {
  // Stepping further at either end of the table gives the same level, so nothing is saved or shown
  // again.
  if (level == pageZoom_) return;
  pageZoom_ = level;
  if (web_) web_->setZoomLevel(level);
  enableZoomItems();
  if (window_) {
    // Kept at each change: a run that ends without stopping its server still keeps it.
    window_->savePageZoom(zoomLevelText(level));
    window_->showZoomLevel(zoomLevelName(level), kZoomLevelShownSeconds);
  }
}

void QBDelegate::changePageZoom(platform::PageZoomChange change) {
  switch (change) {
    case platform::PageZoomChange::In:
      setPageZoom(zoomStepped(pageZoom_, 1));
      break;
    case platform::PageZoomChange::Out:
      setPageZoom(zoomStepped(pageZoom_, -1));
      break;
    case platform::PageZoomChange::ActualSize:
      setPageZoom(kActualSize);
      break;
  }
}

void QBDelegate::scrollPageZoom(double notches) {
  // Zero means no whole notch has gathered yet; a fast turn may move several steps at once.
  if (int steps = wheelZoom_.add(notches)) setPageZoom(zoomStepped(pageZoom_, steps));
}

}  // namespace qb
