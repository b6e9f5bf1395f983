#include "platform/glib/frame_store.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstdlib>

namespace qb::platform::glib {
namespace {

constexpr const char* kKeys[] = {"x", "y", "width", "height"};

bool usableGroupName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
  }
  return g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

struct KeyFile {
  GKeyFile* file = g_key_file_new();
  ~KeyFile() { g_key_file_free(file); }
};

std::string folderPath() {
  // Not g_get_user_config_dir(): it caches its first answer.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/quillbay";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : g_get_home_dir()) + "/.config/quillbay";
}

}  // namespace

std::string frameStorePath() {
  return folderPath() + "/window-frames.ini";
}

std::optional<Rect> loadFrame(const std::string& name) {
  if (!usableGroupName(name)) return std::nullopt;
  KeyFile keys;
  if (!g_key_file_load_from_file(keys.file, frameStorePath().c_str(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  double values[4];
  for (int i = 0; i < 4; ++i) {
    GError* error = nullptr;
    values[i] = g_key_file_get_double(keys.file, name.c_str(), kKeys[i], &error);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    if (!std::isfinite(values[i])) return std::nullopt;
  }
  return Rect{values[0], values[1], values[2], values[3]};
}

bool saveFrame(const std::string& name, const Rect& frame) {
  if (!usableGroupName(name)) return false;
  std::string folder = folderPath();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
  std::string path = frameStorePath();
  KeyFile keys;
  // Other names in the file are kept; an unreadable file is replaced.
  g_key_file_load_from_file(keys.file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  const double values[4] = {frame.x, frame.y, frame.width, frame.height};
  for (int i = 0; i < 4; ++i) g_key_file_set_double(keys.file, name.c_str(), kKeys[i], values[i]);
  return g_key_file_save_to_file(keys.file, path.c_str(), nullptr);
}

std::optional<std::string> loadFrameValue(const std::string& name, const std::string& key) {
  if (!usableGroupName(name)) return std::nullopt;
  KeyFile keys;
  if (!g_key_file_load_from_file(keys.file, frameStorePath().c_str(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  gchar* value = g_key_file_get_value(keys.file, name.c_str(), key.c_str(), nullptr);
  if (!value) return std::nullopt;
  std::string text = value;
  g_free(value);
  return text;
}

bool saveFrameValue(const std::string& name, const std::string& key, const std::string& value) {
  if (!usableGroupName(name)) return false;
  std::string folder = folderPath();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
  std::string path = frameStorePath();
  KeyFile keys;
  g_key_file_load_from_file(keys.file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_key_file_set_value(keys.file, name.c_str(), key.c_str(), value.c_str());
  return g_key_file_save_to_file(keys.file, path.c_str(), nullptr);
}

}  // namespace qb::platform::glib
