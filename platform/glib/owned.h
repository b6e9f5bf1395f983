// Small owners for a file descriptor (platform/posix/unique_fd.h), a GError and a GLib source id,
// so no error path closes, frees or removes by hand.
#pragma once

#include <glib.h>

#include <memory>
#include <utility>

#include "platform/posix/unique_fd.h"

namespace qb::platform::glib {

using UniqueFd = qb::platform::UniqueFd;

// A GError, freed with its owner.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using UniqueError = std::unique_ptr<GError, GErrorFree>;

// A source attached to the default context. A callback that returns G_SOURCE_REMOVE calls
// release() first: the source is then gone without being removed again.
class UniqueSource {
 public:
  UniqueSource() = default;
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
    if (id_ != 0) g_source_remove(id_);
    id_ = id;
  }

 private:
  guint id_ = 0;
};

}  // namespace qb::platform::glib
