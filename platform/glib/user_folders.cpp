#include "platform/glib/user_folders.h"

#include <gio/gio.h>
#include <glib.h>

namespace qb::platform::glib {

std::optional<std::string> desktopDownloadFolder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!folder || !*folder) return std::nullopt;
  return std::string(folder);
}

std::optional<std::uint64_t> freeSpace(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GFileInfo) info =
      g_file_query_filesystem_info(file, G_FILE_ATTRIBUTE_FILESYSTEM_FREE, nullptr, nullptr);
  if (!info || !g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_FILESYSTEM_FREE)) {
    return std::nullopt;
  }
  return g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_FILESYSTEM_FREE);
}

bool fileWouldRun(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GFileInfo) info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  const char* type = info ? g_file_info_get_content_type(info) : nullptr;
  g_autofree char* guessed = nullptr;
  if (!type) type = guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  // GIO counts every text file as one that can be executable (a script is text): a text type
  // runs only when it is a script's or a launcher's. Programs for other systems run too.
  const bool script = g_content_type_is_a(type, "application/x-executable") ||
                      g_content_type_is_a(type, "application/x-desktop");
  const bool text = g_content_type_is_a(type, "text/plain");
  return (g_content_type_can_be_executable(type) && (!text || script)) ||
         g_content_type_is_a(type, "application/x-ms-dos-executable") ||
         g_content_type_is_a(type, "application/x-java-archive");
}

}  // namespace qb::platform::glib
