// Test helpers shared by every subsystem's tests.
#pragma once

#include <string>

namespace qb::test {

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

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace qb::test
