// Helpers for the platform tests.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace qb::test {

inline const char* kPython = QB_SYSTEM_PYTHON;

// A spawn of the child fixture in the given mode, with this process's environment.
inline platform::SpawnSpec childFixture(std::vector<std::string> arguments) {
  platform::SpawnSpec launchSpec;
  launchSpec.executable = kPython;
  launchSpec.arguments = {"-B", std::string(QB_FIXTURES_DIR) + "/platform_child.py"};
  for (auto& argument : arguments) launchSpec.arguments.push_back(std::move(argument));
  launchSpec.workingDirectory = "/";
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) {
      launchSpec.environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return launchSpec;
}

}  // namespace qb::test
