#include "platform/glib/main_loop.h"

#include <gio/gio.h>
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

namespace {

struct BackgroundJob {
  std::function<std::function<void()>()> work;
  std::function<void()> then;
};

void runBackgroundJob(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<BackgroundJob*>(data);
  invokeGuarded("background work", [&] { job->then = job->work(); });
  job->work = nullptr;
  g_task_return_boolean(task, TRUE);
}

void finishBackgroundJob(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<BackgroundJob*>(g_task_get_task_data(G_TASK(result)));
  // Taken out so its captures are released here, on the main thread, whichever thread frees
  // the task last.
  std::function<void()> then = std::move(job->then);
  job->then = nullptr;
  if (then) invokeGuarded("background result", [&] { then(); });
}

}  // namespace

void GlibMainLoop::runInBackground(std::function<std::function<void()>()> work) {
  auto* job = new BackgroundJob{std::move(work), nullptr};
  // The task is made here, on the main thread, so its result comes back to the default context.
  GTask* task = g_task_new(nullptr, nullptr, finishBackgroundJob, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<BackgroundJob*>(data); });
  g_task_run_in_thread(task, runBackgroundJob);
  g_object_unref(task);
}

namespace {

class GlibFolderWatch final : public FolderWatch {
 public:
  GlibFolderWatch(GFileMonitor* monitor, std::function<void(const std::string&)> changed)
      : monitor_(monitor), changed_(std::move(changed)) {
    g_signal_connect(monitor_, "changed", G_CALLBACK(&GlibFolderWatch::onChanged), this);
  }
  ~GlibFolderWatch() override {
    g_signal_handlers_disconnect_by_data(monitor_, this);
    g_file_monitor_cancel(monitor_);
    g_object_unref(monitor_);
  }

 private:
  static void onChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                        gpointer data) {
    auto* self = static_cast<GlibFolderWatch*>(data);
    GFile* named = nullptr;
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED:
      case G_FILE_MONITOR_EVENT_CHANGED:
      case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      case G_FILE_MONITOR_EVENT_MOVED_IN:
        named = file;
        break;
      case G_FILE_MONITOR_EVENT_RENAMED:
        named = other;
        break;
      default:
        return;
    }
    if (!named) return;
    char* name = g_file_get_basename(named);
    if (!name) return;
    std::string text(name);
    g_free(name);
    invokeGuarded("folder change", [&] { self->changed_(text); });
  }

  GFileMonitor* monitor_;
  std::function<void(const std::string&)> changed_;
};

}  // namespace

std::unique_ptr<FolderWatch> GlibMainLoop::watchFolder(
    const std::string& path, std::function<void(const std::string& name)> changed) {
  GFile* folder = g_file_new_for_path(path.c_str());
  GFileMonitor* monitor =
      g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(folder);
  if (!monitor) return nullptr;
  // A write is reported as it happens, not combined over the default 800 ms.
  g_file_monitor_set_rate_limit(monitor, 0);
  return std::make_unique<GlibFolderWatch>(monitor, std::move(changed));
}

void postToMainContext(std::function<void()> work) {
  auto* posted = new PostedWork{std::move(work), nullptr, nullptr};
  g_idle_add_full(G_PRIORITY_DEFAULT, runPostedWork, posted, freePostedWork);
}

}  // namespace qb::platform::glib
