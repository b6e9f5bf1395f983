// A temporary home folder for a benchmark run, with a resource folder whose boot.py is one of
// the test fixtures' servers; removed at the end.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct BenchHome {
  std::string path;
  std::string resources;

  // `fixture`: a file name in the fixtures folder, such as "control_server.py".
  explicit BenchHome(const std::string& fixture) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "qb-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
    setenv("HOME", path.c_str(), 1);
    unsetenv("HEARTHNEST_DATA_DIR");
    resources = path + "/resources";
    fs::create_directories(resources + "/python/bin");
    fs::create_symlink(QB_SYSTEM_PYTHON, resources + "/python/bin/python3");
    fs::create_symlink(std::string(QB_FIXTURES_DIR) + "/" + fixture, resources + "/boot.py");
  }
  ~BenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
};
