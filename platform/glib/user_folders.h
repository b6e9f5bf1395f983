// The person's folders as the desktop names them, shared by both backends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qb::platform::glib {

// GLib's download folder of the XDG user folders (XDG_DOWNLOAD_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs), or nothing where none is set. GLib reads the settings once
// per process.
std::optional<std::string> desktopDownloadFolder();

// The bytes this user may still write on the file system that holds `path` (GIO's
// "filesystem::free"), or nothing when it can't be read.
std::optional<std::uint64_t> freeSpace(const std::string& path);

// Whether the desktop would run the file as a program rather than open it as a document (a
// script, a program, a .desktop file): GIO's judgement of its content type, where a text type
// counts only when it is a script's or a launcher's.
bool fileWouldRun(const std::string& path);

}  // namespace qb::platform::glib
