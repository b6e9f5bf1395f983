#include "server/server_contract.h"

#include <algorithm>

namespace qb {

namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

std::string serverExecutable(const std::string& resourceDir) {
  return join(resourceDir, "python/bin/python3");
}

std::string serverScript(const std::string& resourceDir) {
  return join(resourceDir, "boot.py");
}

std::string windowFolder(const std::string& home) {
  return join(home, kWindowFolder);
}

std::string addressFile(const std::string& home, int hostPid) {
  return windowFolder(home) + "/address-" + std::to_string(hostPid) + ".txt";
}

std::vector<std::string> serverArguments(const std::string& resourceDir,
                                         const std::string& addressFilePath) {
  return {"-B", "-s", serverScript(resourceDir), "--window", "--window-url-file", addressFilePath};
}

std::vector<std::pair<std::string, std::string>> serverEnvironment(
    std::vector<std::pair<std::string, std::string>> environment) {
  std::erase_if(environment, [](const auto& entry) { return entry.first == "PYTHONUNBUFFERED"; });
  environment.emplace_back("PYTHONUNBUFFERED", "1");
  return environment;
}

}  // namespace qb
