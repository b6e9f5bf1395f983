// The main loop on GLib's default main context, shared by the headless and the GTK backend.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace qb::platform::glib {

// MainLoop on the default GMainContext. Posted work and timers become GLib sources of default
// priority on that context; whoever iterates the default context (g_main_context_iteration,
// gtk_main, a nested dialog loop) runs them.
//
// Threads: post() may be called from any thread while the object lives; everything else on the
// thread that iterates the default context (the main thread).
// Ownership: each posted closure is owned by its GLib source and destroyed right after it ran, or
// when this object is destroyed before it ran (the pending sources are removed then). A timer
// owns its tick; destroying or invalidating the Timer removes the source, also from inside the
// tick. A Timer may outlive this object.
class GlibMainLoop final : public MainLoop {
 public:
  GlibMainLoop();
  ~GlibMainLoop() override;
  GlibMainLoop(const GlibMainLoop&) = delete;
  GlibMainLoop& operator=(const GlibMainLoop&) = delete;

  void post(std::function<void()> work) override;
  std::unique_ptr<Timer> scheduleRepeating(double seconds, std::function<void()> tick) override;
  // On GLib's worker threads (GTask); the returned closure runs on the default context.
  void runInBackground(std::function<std::function<void()>()> work) override;
  // The Linux folder's change descriptor (inotify), read on the default context.
  std::unique_ptr<FolderWatch> watchFolder(
      const std::string& path, std::function<void(const std::string& name)> changed) override;

  struct Pending;  // the sources of posted work not yet run (implementation detail)

 private:
  std::shared_ptr<Pending> pending_;
};

// Runs `work` on the default main context at default priority, after the current callback.
// Any thread. The closure is freed after it ran, or never run if no one iterates the context
// (then it lives until the process ends). For code that has no MainLoop at hand.
void postToMainContext(std::function<void()> work);

}  // namespace qb::platform::glib
