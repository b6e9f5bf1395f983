// Ends a test program that runs a GLib loop whose scenario never finishes, instead of hanging.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qb::test {

// Fails the test (and ends the program) if the scenario has not finished in time; removed when
// the scenario is over, however it ended.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds)
      : source_(g_timeout_add_seconds(
            seconds,
            [](gpointer) -> gboolean {
              ADD_FAILURE() << "watchdog: the scenario did not finish";
              std::_Exit(1);
            },
            nullptr)) {}
  ~Watchdog() { g_source_remove(source_); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  guint source_;
};

}  // namespace qb::test
