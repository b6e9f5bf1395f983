/*
 * Routes termination signals through GLib sources on the main loop to one shared callback, for as
 * long as the installed object lives.
 */
#include "platform/glib/quit_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <utility>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/glib/owned.h"

namespace qb::platform::glib {
namespace {

class UnixQuitSignals final : public QuitSignals {
 public:
  explicit UnixQuitSignals(std::function<void()> quit)
      : quit_(std::make_shared<std::function<void()>>(std::move(quit))) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      sources_.emplace_back(g_unix_signal_add_full(
          G_PRIORITY_DEFAULT, signal, &UnixQuitSignals::onSignal,
          new std::shared_ptr<std::function<void()>>(quit_), [](gpointer data) {
            delete static_cast<std::shared_ptr<std::function<void()>>*>(data);
          }));
    }
  }

 private:
  static gboolean onSignal(gpointer data) {
    // Copied so that the function outlives its own call, even if quit destroys the installed
    // object and with it the pointer this source holds.
    auto quit = *static_cast<std::shared_ptr<std::function<void()>>*>(data);
    invokeGuarded("quit signal", [&] { (*quit)(); });
    // The source stays in place, so a second signal calls quit again.
    return G_SOURCE_CONTINUE;
  }

  std::shared_ptr<std::function<void()>> quit_;
  std::vector<UniqueSource> sources_;
};

}  // namespace

std::unique_ptr<QuitSignals> installQuitSignals(std::function<void()> quit) {
  return std::make_unique<UnixQuitSignals>(std::move(quit));
}

}  // namespace qb::platform::glib
