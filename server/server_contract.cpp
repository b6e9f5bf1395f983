/*
 * Builds the paths, the argument list and the environment that a server launch is put together
 * from. Each function works from its parameters alone and keeps no state.
 */
#include "server/server_contract.h"

#include <algorithm>

#include "host/text.h"

namespace qb {

std::string serverExecutable(const std::string& resourceDir) {
  return joinPath(resourceDir, "python/bin/python3");
}

std::string serverScript(const std::string& resourceDir) {
  return joinPath(resourceDir, "boot.py");
}

std::string windowFolder(const std::string& home) {
  return joinPath(home, kWindowFolder);
}

std::string addressFile(const std::string& home, int hostPid) {
  // With pid 42 the file is address-42.txt, so two hosts running at once under one home folder
  // don't share a file.
  return windowFolder(home) + "/address-" + std::to_string(hostPid) + ".txt";
}

std::vector<std::string> interpreterArguments(const std::string& resourceDir) {
  return {"-B", "-s", serverScript(resourceDir)};
}

std::vector<std::string> serverArguments(const std::string& resourceDir,
                                         const std::string& addressFilePath) {
  std::vector<std::string> arguments = interpreterArguments(resourceDir);
  // These come after the script's path, so Python passes them to boot.py instead of reading them
  // as its own options.
  arguments.insert(arguments.end(), {"--window", "--window-url-file", addressFilePath});
  return arguments;
}

std::vector<std::pair<std::string, std::string>> serverEnvironment(
    std::vector<std::pair<std::string, std::string>> environment) {
  // Erased first, because appending alone would leave two entries of that name when the host
  // already had one. The list is a by-value parameter, so the caller's own stays unchanged.
  std::erase_if(environment, [](const auto& entry) { return entry.first == "PYTHONUNBUFFERED"; });
  environment.emplace_back("PYTHONUNBUFFERED", "1");
  return environment;
}

}  // namespace qb
