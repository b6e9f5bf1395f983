#include "tests/support/test_home.h"

#include "host/logs.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qb::test {

TemporaryHome::TemporaryHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qb-home-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer, so afterwards pattern holds the folder's real
  // name. Going on without the folder would leave the test working on the user's own home.
  if (!mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
  if (const char* home = std::getenv("HOME")) {
    hadHome_ = true;
    oldHome_ = home;
  }
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (path_ + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (path_ + "/.cache").c_str(), 1);
  unsetenv("HEARTHNEST_DATA_DIR");
}

TemporaryHome::~TemporaryHome() {
  if (hadHome_) {
    setenv("HOME", oldHome_.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void setDesktopDownloadFolder(const std::string& folder) {
  // GLib reads the file from the environment's config folder on every reload.
  const char* set = g_getenv("XDG_CONFIG_HOME");
  const std::string config =
      set && *set ? set : std::string(g_getenv("HOME") ? g_getenv("HOME") : "") + "/.config";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder << "\"\n";
  g_reload_user_special_dirs_cache();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string makeResourceFolder(const std::string& home, const std::string& bootFile) {
  const std::string resources = home + "/resources";
  std::filesystem::create_directories(resources + "/python/bin");
  std::filesystem::create_symlink(QB_SYSTEM_PYTHON, resources + "/python/bin/python3");
  if (!bootFile.empty()) {
    std::filesystem::copy_file(bootFile, resources + "/boot.py");
    std::filesystem::copy_file(QB_FIXTURES_DIR "/fixture_http.py", resources + "/fixture_http.py");
  }
  return resources;
}

std::string hostLogFile() {
  return logsDir() + "/host.log";
}

std::vector<std::string> hostLogMessages() {
  std::ifstream in(hostLogFile());
  std::vector<std::string> messages;
  const std::string tag = " [mac app] ";
  for (std::string line; std::getline(in, line);) {
    // A line "T [mac app] ready" yields "ready"; one without the tag is kept whole.
    const size_t at = line.find(tag);
    messages.push_back(at == std::string::npos ? line : line.substr(at + tag.size()));
  }
  return messages;
}

std::string windowLogFile() {
  return windowLogPath();
}

}  // namespace qb::test
