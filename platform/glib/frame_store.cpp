#include "platform/glib/frame_store.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstdlib>

namespace qb::platform::glib {
namespace {

// Same order as the value arrays in loadFrame and saveFrame; loadFrame also builds its Rect by
// position.
constexpr const char* kKeys[] = {"x", "y", "width", "height"};

// Also refuses text that is not valid UTF-8. Bytes from 0x80 up pass the loop and are judged by
// g_utf8_validate.
bool usableGroupName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
  }
  return g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

std::string folderPath() {
  // Not g_get_user_config_dir(): it caches its first answer.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset, since it would otherwise give the path "/quillbay".
  if (config && *config) return std::string(config) + "/quillbay";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : g_get_home_dir()) + "/.config/quillbay";
}

}  // namespace

std::string frameStorePath() {
  return folderPath() + "/window-frames.ini";
}

namespace {

// The file as saved, to read `name`'s group from; null when the name is unusable or there is no
// readable file.
GKeyFile* loadForReading(const std::string& name) {
  if (!usableGroupName(name)) return nullptr;
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (!g_key_file_load_from_file(keys, frameStorePath().c_str(), G_KEY_FILE_NONE, nullptr)) {
    return nullptr;
  }
  return static_cast<GKeyFile*>(g_steal_pointer(&keys));
}

// Lets `change` set keys in the file as saved and writes it back, the folder made first. Other
// names in the file are kept; an unreadable file is replaced.
template <class Change>
bool changeFile(const std::string& name, Change change) {
  if (!usableGroupName(name)) return false;
  if (g_mkdir_with_parents(folderPath().c_str(), 0700) != 0) return false;
  const std::string path = frameStorePath();
  g_autoptr(GKeyFile) keys = g_key_file_new();
  g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  change(keys);
  return g_key_file_save_to_file(keys, path.c_str(), nullptr);
}

}  // namespace

std::optional<Rect> loadFrame(const std::string& name) {
  g_autoptr(GKeyFile) keys = loadForReading(name);
  if (!keys) return std::nullopt;
  double values[4];
  for (int i = 0; i < 4; ++i) {
    g_autoptr(GError) error = nullptr;
    values[i] = g_key_file_get_double(keys, name.c_str(), kKeys[i], &error);
    if (error) return std::nullopt;
    if (!std::isfinite(values[i])) return std::nullopt;
  }
  return Rect{values[0], values[1], values[2], values[3]};
}

bool saveFrame(const std::string& name, const Rect& frame) {
  return changeFile(name, [&](GKeyFile* keys) {
    const double values[4] = {frame.x, frame.y, frame.width, frame.height};
    for (int i = 0; i < 4; ++i) g_key_file_set_double(keys, name.c_str(), kKeys[i], values[i]);
  });
}

std::optional<std::string> loadFrameValue(const std::string& name, const std::string& key) {
  g_autoptr(GKeyFile) keys = loadForReading(name);
  if (!keys) return std::nullopt;
  g_autofree gchar* value = g_key_file_get_value(keys, name.c_str(), key.c_str(), nullptr);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool saveFrameValue(const std::string& name, const std::string& key, const std::string& value) {
  return changeFile(name, [&](GKeyFile* keys) {
    g_key_file_set_value(keys, name.c_str(), key.c_str(), value.c_str());
  });
}

}  // namespace qb::platform::glib
