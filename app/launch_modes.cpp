#include "app/launch_modes.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "host/text.h"
#include "host/utf8.h"
#include "platform/system.h"
#include "server/server_contract.h"

namespace qb::app {

bool isQuillbayLink(const std::string& argument) {
  return startsWithIgnoringAsciiCase(argument, "quillbay:");
}

std::string withInvalidBytesEncoded(std::string_view link) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(link.size());
  while (!link.empty()) {
    const Utf8Character character = readUtf8Character(link);
    if (character.kind == Utf8Character::Kind::Valid) {
      result.append(link.substr(0, character.length));
      link.remove_prefix(character.length);
      continue;
    }
    const auto byte = static_cast<unsigned char>(link.front());
    result += '%';
    result += kHex[byte >> 4];
    result += kHex[byte & 0xF];
    link.remove_prefix(1);
  }
  return result;
}

bool isLoopbackInspectorServer(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  long number = 0;
  for (char digit : port) {
    if (digit < '0' || digit > '9') return false;
    number = number * 10 + (digit - '0');
  }
  if (number > 65535) return false;
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, four decimal parts of at most 255 without leading zeros.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (std::string_view rest = host; parts < 4; ++parts) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int value = 0;
    for (char digit : part) {
      if (digit < '0' || digit > '9') return false;
      value = value * 10 + (digit - '0');
    }
    if (value > 255) return false;
    if (dot == std::string_view::npos) return parts == 3;
    rest.remove_prefix(dot + 1);
  }
  return false;
}

LaunchDecision selectLaunchMode(int argc, const char* const argv[]) {
  return selectLaunchMode(argc, argv, platform::environmentVariable("WEBKIT_INSPECTOR_SERVER"));
}

LaunchDecision selectLaunchMode(int argc, const char* const argv[],
                                const std::optional<std::string>& inspectorServer) {
  if (argc < 2) return {LaunchMode::Window, {}};
  const char* first = argv[1];
  // What a WebDriver service starts (WebKitWebDriver, told to pass this argument): the window,
  // driven through the inspection server the service listens on. Typed by a person without that
  // variable, it stays an argument for the server's command line.
  if (argc == 2 && std::strcmp(first, "--automation") == 0 && inspectorServer &&
      isLoopbackInspectorServer(*inspectorServer)) {
    return {LaunchMode::Window, {}, true};
  }
  // The process-serial-number argument a desktop launcher adds: it and everything after it are
  // ignored. Compared as bytes, exactly five of them, so "-psn" and "-PSN_" do not match.
  if (std::strncmp(first, "-psn_", 5) == 0) return {LaunchMode::Window, {}};
  // A link of our own scheme, as the desktop hands it to us (Exec=quillbay %U): the window opens
  // and the links go to the platform, which delivers them to the controller once launched. A
  // later argument that is not such a link is ignored, as arguments after "-psn_" are.
  if (isQuillbayLink(first)) {
    LaunchDecision decision{LaunchMode::Window, {}};
    for (int i = 1; i < argc; ++i) {
      // The platform hands links on as UTF-8 text (GLib would warn and drop a byte it can't
      // carry); such a link never matches the ASCII-only invite rule, so it stays ignorable.
      if (isQuillbayLink(argv[i])) decision.links.push_back(withInvalidBytesEncoded(argv[i]));
    }
    return decision;
  }
  return {LaunchMode::CommandLine, {}};
}

PythonCommand pythonCommand(const std::string& resourceDir, int argc, const char* const argv[]) {
  PythonCommand command;
  command.python = serverExecutable(resourceDir);
  command.arguments = {command.python};
  for (std::string& argument : interpreterArguments(resourceDir)) {
    command.arguments.push_back(std::move(argument));
  }
  for (int i = 1; i < argc; ++i) command.arguments.emplace_back(argv[i]);
  return command;
}

int handOverToPython(int argc, const char* const argv[]) {
  PythonCommand command = pythonCommand(platform::resourceDirectory(), argc, argv);
  std::vector<char*> vector;
  vector.reserve(command.arguments.size() + 1);
  for (std::string& argument : command.arguments) vector.push_back(argument.data());
  vector.push_back(nullptr);
  platform::replaceProcess(command.python, vector.data());
  std::perror("quillbay: couldn't start the bundled Python");
  return 1;
}

bool headlessPlatformChosen() {
  auto choice = platform::environmentVariable("QUILLBAY_PLATFORM");
  return choice && *choice == "headless";
}

bool developerToolsRequested() {
  auto choice = platform::environmentVariable("QUILLBAY_INSPECTOR");
  return choice && *choice == "1";
}

}  // namespace qb::app
