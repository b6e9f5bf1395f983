// Quitting on SIGTERM, SIGINT and SIGHUP through the main loop, for either backend: the GTK one
// installs them itself, window mode installs them for the headless one.
#pragma once

#include <functional>
#include <memory>

namespace qb::platform::glib {

// While the returned object lives, SIGTERM, SIGINT and SIGHUP no longer end the process at once:
// each is turned (by g_unix_signal_add) into a call of `quit` on the main thread, from the loop.
// Destroying the object removes the handlers (the signals then keep GLib's disposition).
// Main thread.
class QuitSignals {
 public:
  virtual ~QuitSignals() = default;
};

std::unique_ptr<QuitSignals> installQuitSignals(std::function<void()> quit);

}  // namespace qb::platform::glib
