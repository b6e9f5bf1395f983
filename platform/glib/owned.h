// The owners of what GLib hands out, one home for each, so no path (error paths least of all)
// closes, frees, unrefs or removes by hand: a file descriptor (platform/posix/unique_fd.h), a
// pointer freed by a given function (a GError, a boxed type), a GObject reference and a source id
// on the default context. Locals of a GLib type take g_autoptr / g_autofree instead.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

#include "platform/posix/unique_fd.h"

namespace qb::platform::glib {

using UniqueFd = qb::platform::UniqueFd;

// A pointer freed with `Free` (g_error_free, a boxed type's unref) when its owner goes.
template <class T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* pointer) const { Free(pointer); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

using UniqueError = Owned<GError, g_error_free>;

// One reference to a GObject, dropped with its owner. adopt() takes over a reference the caller
// holds (a new object, a sunk floating one); share() takes a reference of its own. Handlers
// connected with an object's address as data are the object's to disconnect before it goes: this
// only drops the reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) {
    GRef ref;
    ref.object_ = object;
    return ref;
  }
  static GRef share(T* object) {
    return adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }
  GRef(GRef&& other) noexcept : object_(other.release()) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.release();
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return object_; }
  operator T*() const { return object_; }  // NOLINT: passed straight to GLib's functions
  explicit operator bool() const { return object_ != nullptr; }
  T* release() { return std::exchange(object_, nullptr); }
  void reset() { g_clear_object(&object_); }

 private:
  T* object_ = nullptr;
};

// A source attached to the default context. A callback that returns G_SOURCE_REMOVE calls
// release() first: the source is then gone without being removed again.
class UniqueSource {
 public:
  UniqueSource() = default;
  explicit UniqueSource(guint id) : id_(id) {}
  UniqueSource(UniqueSource&& other) noexcept : id_(other.release()) {}
  UniqueSource& operator=(UniqueSource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueSource(const UniqueSource&) = delete;
  UniqueSource& operator=(const UniqueSource&) = delete;
  ~UniqueSource() { reset(); }

  explicit operator bool() const { return id_ != 0; }
  guint release() { return std::exchange(id_, 0u); }
  void reset(guint id = 0) {
    g_clear_handle_id(&id_, g_source_remove);
    id_ = id;
  }

 private:
  guint id_ = 0;
};

}  // namespace qb::platform::glib
