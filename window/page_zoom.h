// The page's zoom: its steps, the level kept between runs, and Ctrl+wheel's notches.
#pragma once

#include <optional>
#include <string>

namespace qb {

// The levels zoom moves between, as factors of the page's own size (30 % to 300 %).
inline constexpr double kZoomSteps[] = {0.30, 0.50, 0.67, 0.80, 0.90, 1.00, 1.10,
                                        1.25, 1.50, 1.75, 2.00, 2.50, 3.00};
inline constexpr double kActualSize = 1.0;

// The step nearest to `level` (the smaller of two equally near); a level outside the steps' range
// gives its nearer end.
double nearestZoomStep(double level);

// `steps` steps up (positive) or down from the step nearest to `level`, held to the range.
double zoomStepped(double level, int steps);

// The level kept by an earlier run, from its saved text: a factor ("1.25"), taken to the nearest
// step. Nothing saved, or a text that is not a whole number, is not finite or lies outside the
// steps' range, gives the actual size.
double savedZoomLevel(const std::optional<std::string>& text);

// The text that keeps `level` for the next run.
std::string zoomLevelText(double level);

// Whether Zoom In and Zoom Out can go further from `level` (they are disabled at the ends).
bool canZoomIn(double level);
bool canZoomOut(double level);

// What the window shows, and a screen reader reads, when the level changes: "Zoom 125 %".
std::string zoomLevelName(double level);
// How long it shows.
inline constexpr double kZoomLevelShownSeconds = 1.5;

// Ctrl+wheel: one zoom step per wheel notch, smooth-scrolling deltas added up until they make a
// whole notch. A turn the other way starts again from nothing.
class WheelZoom {
 public:
  // `notches`: up (zoom in) positive. Returns the whole steps to take now.
  int add(double notches);

 private:
  double pending_ = 0;
};

}  // namespace qb
