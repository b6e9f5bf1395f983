// Test helpers shared by every subsystem's tests.
#pragma once

#include <string>
#include <vector>

namespace qb::test {

// The guard program of this build, which every server a test starts runs under.
inline constexpr const char* kGuardProgram = QB_APP_ROOT "/libexec/quillbay/quillbay-guard";
// The quillbay program of this build, as a person's desktop starts it.
inline constexpr const char* kProgram = QB_APP_ROOT "/bin/quillbay";

// A fresh temporary folder used as HOME (and XDG folders) for the life of the object; the
// previous environment comes back on destruction.
class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string oldHome_;
  bool hadHome_ = false;
};

// Names `folder` the person's download folder in the XDG user folders of the current home
// (user-dirs.dirs), and has GLib read them again (it keeps them once read).
void setDesktopDownloadFolder(const std::string& folder);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// A resource folder as the product expects one, made at `home`/resources: python/bin/python3 (a
// link to the system Python) and, when `bootFile` is given, boot.py as a copy of it with the
// fixtures' shared serving code (fixture_http.py) beside it. Returns the folder's path.
std::string makeResourceFolder(const std::string& home, const std::string& bootFile = {});

// The log files, from the product's own functions: the host log in the logs folder, and the
// window log in the home folder.
std::string hostLogFile();
// The host log's messages, oldest first, each without its time stamp and tag.
std::vector<std::string> hostLogMessages();
std::string windowLogFile();

}  // namespace qb::test
