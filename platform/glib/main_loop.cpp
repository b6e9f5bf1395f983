#include "platform/glib/main_loop.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/glib/owned.h"
#include "platform/linux/folder_watch.h"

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
    source_.reset(g_timeout_add_full(
        G_PRIORITY_DEFAULT, interval, &GlibTimer::fire, data,
        [](gpointer d) { delete static_cast<std::shared_ptr<std::function<void()>>*>(d); }));
  }

  // GLib keeps the dispatching source's data alive until its callback returns, and fire() holds
  // its own reference to the tick, so this is safe inside the tick.
  void invalidate() override { source_.reset(); }
  bool isValid() const override { return static_cast<bool>(source_); }

 private:
  static gboolean fire(gpointer data) {
    auto tick = *static_cast<std::shared_ptr<std::function<void()>>*>(data);
    invokeGuarded("timer tick", [&] { (*tick)(); });
    return G_SOURCE_CONTINUE;
  }

  UniqueSource source_;
};

}  // namespace

GlibMainLoop::GlibMainLoop() : pending_(std::make_shared<Pending>()) {}

GlibMainLoop::~GlibMainLoop() {
  std::vector<Owned<GSource, g_source_unref>> sources;
  {
    std::lock_guard lock(pending_->mutex);
    pending_->closed = true;
    for (GSource* source : pending_->sources) sources.emplace_back(g_source_ref(source));
    pending_->sources.clear();
  }
  // Destroying a source runs its destroy notify, which frees the closure; done without the lock
  // because that notify takes it.
  for (const auto& source : sources) g_source_destroy(source.get());
}

void GlibMainLoop::post(std::function<void()> work) {
  auto* posted = new PostedWork{std::move(work), pending_, nullptr};
  // Unattached (loop already gone), dropping this frees the closure; attached, the context keeps
  // the source.
  g_autoptr(GSource) source = g_idle_source_new();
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
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, finishBackgroundJob, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<BackgroundJob*>(data); });
  g_task_run_in_thread(task, runBackgroundJob);
}

namespace {

// Closing a folder watch's descriptor waits for the kernel's grace period, about 15 ms: done on a
// worker thread, so that the loop, which ends the address watch just as the server's page is
// asked for, never waits for it.
void closeOffTheLoop(UniqueFd fd) {
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, GINT_TO_POINTER(fd.release()), nullptr);
  g_task_run_in_thread(
      task, [](GTask*, gpointer, gpointer data, GCancellable*) { close(GPOINTER_TO_INT(data)); });
}

// The Linux folder's change descriptor (platform/linux/folder_watch.h) read right on the loop: no
// hop through a worker thread, so a write is seen within the iteration that follows it.
class DescriptorFolderWatch final : public FolderWatch {
 public:
  using Changed = std::function<void(const std::string&)>;

  DescriptorFolderWatch(UniqueFd fd, Changed changed)
      : fd_(std::move(fd)),
        source_(g_unix_fd_add(fd_.get(), G_IO_IN, &DescriptorFolderWatch::onReadable, this)),
        changed_(std::make_shared<Changed>(std::move(changed))) {}

  ~DescriptorFolderWatch() override {
    source_.reset();
    closeOffTheLoop(std::move(fd_));
  }
  DescriptorFolderWatch(const DescriptorFolderWatch&) = delete;
  DescriptorFolderWatch& operator=(const DescriptorFolderWatch&) = delete;

 private:
  static gboolean onReadable(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<DescriptorFolderWatch*>(data);
    const std::vector<std::string> names = readFolderChanges(fd);
    // The callback may end the watch: it is held here, and `self` is not touched after it.
    std::shared_ptr<Changed> changed = self->changed_;
    for (const std::string& name : names) {
      invokeGuarded("folder change", [&] { (*changed)(name); });
    }
    return G_SOURCE_CONTINUE;
  }

  // The source goes before the descriptor it watches.
  UniqueFd fd_;
  UniqueSource source_;
  std::shared_ptr<Changed> changed_;
};

}  // namespace

std::unique_ptr<FolderWatch> GlibMainLoop::watchFolder(
    const std::string& path, std::function<void(const std::string& name)> changed) {
  UniqueFd fd = watchFolderChanges(path);
  if (!fd.valid()) return nullptr;
  return std::make_unique<DescriptorFolderWatch>(std::move(fd), std::move(changed));
}

void postToMainContext(std::function<void()> work) {
  auto* posted = new PostedWork{std::move(work), nullptr, nullptr};
  g_idle_add_full(G_PRIORITY_DEFAULT, runPostedWork, posted, freePostedWork);
}

}  // namespace qb::platform::glib
