// The two launch modes of the process: a desktop window, or a hand-over of the command line to
// the bundled Python running boot.py. Pure functions, so the decision and the argument vector can
// be tested without starting anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::app {

enum class LaunchMode { Window, CommandLine };

struct LaunchDecision {
  LaunchMode mode = LaunchMode::Window;
  // Window mode only: the "quillbay:" links given on the command line, in their order, to be
  // handed to the window-mode platform as links to open; bytes that are not UTF-8 are
  // percent-encoded.
  std::vector<std::string> links;
  // Window mode only: a WebDriver service started this window (the only argument
  // "--automation", and WEBKIT_INSPECTOR_SERVER naming a loopback address).
  bool automation = false;
};

// Decides the mode from the process's own arguments (argv[0] is the program name) and the
// value of WEBKIT_INSPECTOR_SERVER (nothing: not set). A start whose only argument is
// "--automation" is a window under automation when that value is a loopback address and port;
// otherwise "--automation" is an argument like any other, for the command line.
LaunchDecision selectLaunchMode(int argc, const char* const argv[],
                                const std::optional<std::string>& inspectorServer);
// The same with this process's WEBKIT_INSPECTOR_SERVER.
LaunchDecision selectLaunchMode(int argc, const char* const argv[]);

// "HOST:PORT" with HOST a loopback address (127.0.0.0/8, "localhost", "[::1]") and PORT a
// decimal number from 1 to 65535: where WebKit's remote inspection connects to a service on
// this machine.
bool isLoopbackInspectorServer(std::string_view address);

// `link` with every byte that is not part of valid UTF-8 percent-encoded ("%FF").
std::string withInvalidBytesEncoded(std::string_view link);

// True when `argument` begins with the scheme "quillbay:", in any letter case.
bool isQuillbayLink(const std::string& argument);

// The command-line hand-over: the interpreter's path and the argument vector it gets, without
// the final null marker: the interpreter's path, "-B", "-s", the start script's path, then the
// host's arguments 1 to argc-1 unchanged and in order (argc + 2 strings).
struct PythonCommand {
  std::string python;
  std::vector<std::string> arguments;
};
PythonCommand pythonCommand(const std::string& resourceDir, int argc, const char* const argv[]);

// Command-line mode: replaces the process with the bundled Python running boot.py. Returns only
// when that failed, after the perror line on standard error: the status to exit with, 1. Nothing
// is logged in this mode.
int handOverToPython(int argc, const char* const argv[]);

// QUILLBAY_PLATFORM=headless: the window runs without a display (tests).
bool headlessPlatformChosen();

// QUILLBAY_INSPECTOR=1: the page's developer tools are on for this window.
bool developerToolsRequested();

}  // namespace qb::app
