// The person's folders as the desktop names them, shared by both backends.
#pragma once

#include <optional>
#include <string>

namespace qb::platform::glib {

// GLib's download folder of the XDG user folders (XDG_DOWNLOAD_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs), or nothing where none is set. GLib reads the settings once
// per process.
std::optional<std::string> desktopDownloadFolder();

}  // namespace qb::platform::glib
