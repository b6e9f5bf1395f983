// What the host gives the server it starts in window mode, and where the server reports its
// address. Plain data and path building; no process is started here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qb {

// Under the home folder; made private (0700) before every start.
inline constexpr const char* kWindowFolder = "Library/Application Support/quillbay/window";
inline constexpr unsigned kWindowFolderMode = 0700;

// The server's interpreter and start script, under the resource folder (joined by joinPath).
std::string serverExecutable(const std::string& resourceDir);
std::string serverScript(const std::string& resourceDir);

// The address file for a host process: "<window folder>/address-<pid>.txt".
std::string windowFolder(const std::string& home);
std::string addressFile(const std::string& home, int hostPid);

// "-B", "-s", <boot.py>: what the interpreter gets first in either launch mode; the command-line
// hand-over follows it with the host's own arguments.
std::vector<std::string> interpreterArguments(const std::string& resourceDir);

// interpreterArguments, then "--window", "--window-url-file", <address file>.
std::vector<std::string> serverArguments(const std::string& resourceDir,
                                         const std::string& addressFilePath);

// The host's environment with PYTHONUNBUFFERED=1, replacing any value it had.
std::vector<std::pair<std::string, std::string>> serverEnvironment(
    std::vector<std::pair<std::string, std::string>> environment);

}  // namespace qb
