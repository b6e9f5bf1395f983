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

LaunchDecision selectLaunchMode(int argc, const char* const argv[]) {
  if (argc < 2) return {LaunchMode::Window, {}};
  const char* first = argv[1];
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
