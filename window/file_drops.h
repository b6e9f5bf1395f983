// Files dropped on the server's page from outside. The engine gives a page no files on a drop, so
// the window gives them itself: it decides here which of the dropped files the page gets, and
// keeps the addresses the page fetches their bytes from, each fetchable once and by the server's
// page only (the backend serves them from the window's process: the page's sandbox needs no way
// to the files).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qb {

// A dropped file larger than this is left out: the page's process would hold all of it.
inline constexpr std::uintmax_t kMaxDroppedFileBytes = std::uintmax_t(1) << 30;

// How many drops' unfetched addresses are kept: a page that never fetched a drop's files (its
// script failed, it went away) leaves them behind.
inline constexpr unsigned kKeptDrops = 16;

// The addresses of the dropped files the page was given and has not fetched yet.
class DroppedFiles {
 public:
  struct File {
    std::string path;
    std::string mimeType;
  };

  // Starts a drop: the addresses of the drops kKeptDrops before it are forgotten.
  void beginDrop();
  // A fresh address for `file` in the current drop: the dropped-file scheme and 32 random hex
  // digits, so no page can guess it.
  std::string give(File file);
  // The file at `url`, once: the address is forgotten as it is taken. Nothing for an address
  // never given, already taken or forgotten.
  std::optional<File> take(const std::string& url);
  size_t size() const { return files_.size(); }

 private:
  struct Entry {
    File file;
    unsigned drop = 0;
  };
  std::map<std::string, Entry> files_;  // by address
  unsigned drops_ = 0;
};

}  // namespace qb
