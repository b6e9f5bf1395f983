#include "platform/glib/user_folders.h"

#include <glib.h>

namespace qb::platform::glib {

std::optional<std::string> desktopDownloadFolder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!folder || !*folder) return std::nullopt;
  return std::string(folder);
}

}  // namespace qb::platform::glib
