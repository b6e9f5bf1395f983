// Reading the X screen's pixels, for the first-frame test and the window probe benchmark. Needs
// Xlib only (header-only, not part of the support library, which links no window library).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace qb::test {

// The colour at one point of `window` (by default the whole screen) as 0xRRGGBB, or ~0 (no colour)
// when it can't be read.
inline unsigned long pixelAt(Display* display, int x, int y, ::Window window = 0) {
  XImage* image = XGetImage(display, window ? window : DefaultRootWindow(display), x, y, 1, 1,
                            AllPlanes, ZPixmap);
  if (!image) return ~0ul;
  const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

// How many pixels of the area are within `tolerance` of `colour` on every channel.
inline int countNear(Display* display, int x, int y, int width, int height, unsigned long colour,
                     int tolerance) {
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  int count = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long value = XGetPixel(image, column, row);
      bool near = true;
      for (int shift : {0, 8, 16}) {
        near =
            near && std::abs(int(value >> shift & 0xff) - int(colour >> shift & 0xff)) <= tolerance;
      }
      count += near;
    }
  }
  XDestroyImage(image);
  return count;
}

}  // namespace qb::test
