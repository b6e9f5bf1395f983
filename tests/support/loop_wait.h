// Waiting on the default GLib main context for something a test can observe, and work posted for
// when it is idle: for every test that runs a real loop (the real-window tests, the contract
// suite).
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <utility>

namespace qb::test {

// Iterates the default main context until `done` or the deadline; returns done().
inline bool iterateUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    // Wakes the blocking iteration at least every 20 ms.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (GSource* left = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(left);
  }
  return true;
}

// Runs `work` once from the loop when it is idle (after what is already posted), at low priority:
// a scenario that serves the loop itself then runs inside `run()`.
inline void whenIdle(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qb::test
