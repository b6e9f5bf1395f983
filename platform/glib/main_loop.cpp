#include "platform/glib/main_loop.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/glib/callback_guard.h"

namespace qb::platform::glib {

// The sources of posted work not yet run, so the destructor can free their closures. The
// destroy notify of each source takes it out again.
struct GlibMainLoop::Pending {
  std::mutex mutex;
  std::unordered_set<GSource*> sources;
  bool closed = false;
};

namespace {

struct PostedWork {
  std::function<void()> work;
  std::shared_ptr<GlibMainLoop::Pending> pending;  // null for postToMainContext
  GSource* source = nullptr;
};

gboolean runPostedWork(gpointer data) {
  auto* posted = static_cast<PostedWork*>(data);
  invokeGuarded("posted work", [&] { posted->work(); });
  return G_SOURCE_REMOVE;
}

void freePostedWork(gpointer data) {
  auto* posted = static_cast<PostedWork*>(data);
  if (posted->pending) {
    std::lock_guard lock(posted->pending->mutex);
    posted->pending->sources.erase(posted->source);
  }
  delete posted;
}

class GlibTimer final : public Timer {
 public:
  GlibTimer(double seconds, std::function<void()> tick) {
    auto interval = static_cast<guint>(
        std::clamp(std::llround(seconds * 1000.0), 1LL, static_cast<long long>(G_MAXUINT)));
    auto* data = new std::shared_ptr<std::function<void()>>(
        std::make_shared<std::function<void()>>(std::move(tick)));
    id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &GlibTimer::fire, data, [](gpointer d) {
      delete static_cast<std::shared_ptr<std::function<void()>>*>(d);
    });
  }
  ~GlibTimer() override { invalidate(); }

  void invalidate() override {
    // GLib keeps the dispatching source's data alive until its callback returns, and fire()
    // holds its own reference to the tick, so this is safe inside the tick.
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }
  bool isValid() const override { return id_ != 0; }

 private:
  static gboolean fire(gpointer data) {
    auto tick = *static_cast<std::shared_ptr<std::function<void()>>*>(data);
    invokeGuarded("timer tick", [&] { (*tick)(); });
    return G_SOURCE_CONTINUE;
  }

  guint id_ = 0;
};

}  // namespace

GlibMainLoop::GlibMainLoop() : pending_(std::make_shared<Pending>()) {}

GlibMainLoop::~GlibMainLoop() {
  std::vector<GSource*> sources;
  {
    std::lock_guard lock(pending_->mutex);
    pending_->closed = true;
    for (GSource* source : pending_->sources) sources.push_back(g_source_ref(source));
    pending_->sources.clear();
  }
  // Destroying a source runs its destroy notify, which frees the closure; done without the lock
  // because that notify takes it.
  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

void GlibMainLoop::post(std::function<void()> work) {
  auto* posted = new PostedWork{std::move(work), pending_, nullptr};
  GSource* source = g_idle_source_new();
  posted->source = source;
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPostedWork, posted, freePostedWork);
  {
    std::lock_guard lock(pending_->mutex);
    if (!pending_->closed) {
      pending_->sources.insert(source);
      g_source_attach(source, nullptr);
    }
  }
  // Unattached (loop already gone): this frees the closure. Attached: the context keeps it.
  g_source_unref(source);
}

std::unique_ptr<Timer> GlibMainLoop::scheduleRepeating(double seconds, std::function<void()> tick) {
  return std::make_unique<GlibTimer>(seconds, std::move(tick));
}

void postToMainContext(std::function<void()> work) {
  auto* posted = new PostedWork{std::move(work), nullptr, nullptr};
  g_idle_add_full(G_PRIORITY_DEFAULT, runPostedWork, posted, freePostedWork);
}

}  // namespace qb::platform::glib
