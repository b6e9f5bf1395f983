// Small owners for a file descriptor and a GLib source id, so no error path closes or removes by
// hand.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <utility>

namespace qb::platform::glib {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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
