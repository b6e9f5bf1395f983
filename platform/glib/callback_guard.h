// The one entry point from a GLib/GTK callback into C++ code: nothing thrown may cross back into
// C, so every callback body runs through invokeGuarded.
#pragma once

#include <exception>
#include <utility>

#include <glib.h>

namespace qb::platform::glib {

// Runs `body` and swallows anything it throws (logged as a GLib warning). Returns whether the
// body ran to completion.
template <class Body>
bool invokeGuarded(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& error) {
    g_warning("%s: uncaught exception: %s", where, error.what());
  } catch (...) {
    g_warning("%s: uncaught exception", where);
  }
  return false;
}

}  // namespace qb::platform::glib
