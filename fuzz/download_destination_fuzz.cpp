// Whatever name a page suggests and whatever already lies in the Downloads folder, a download's
// destination is a new direct child of that folder: never "." or "..", never an existing entry,
// never a path handed to an earlier download.
//
// Input: the first byte chooses how many entries exist beforehand (named from the suggestion
// and its numbered variants, as files, folders or dangling links); the rest, cut into pieces at
// each "\n", are the names suggested by successive downloads of one run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "window/downloads.h"

namespace fs = std::filesystem;

namespace {

// Never destroyed, so that the clean-up at exit can still name it.
const fs::path& downloadsFolder() {
  static const fs::path* folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qb-downloads-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    auto* made = new fs::path(pattern);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(downloadsFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

void emptyFolder(const fs::path& folder) {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
}

void check(bool condition, const char* what, const std::string& path) {
  if (condition) return;
  std::fprintf(stderr, "%s: %s\n", what, path.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path& folder = downloadsFolder();
  emptyFolder(folder);

  // Suggested names reach the host as C strings from the web engine: they hold no NUL byte.
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  input = input.substr(0, input.find('\0'));
  std::vector<std::string> suggestions;
  for (std::size_t start = 0; start <= input.size() && suggestions.size() < 16;) {
    std::size_t end = std::min(input.find('\n', start), input.size());
    suggestions.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  // Occupy the first suggestion's name and some of its numbered variants.
  unsigned occupied = data[0] % 8;
  std::set<std::string> existing;
  for (unsigned i = 0; i < occupied; ++i) {
    std::string path =
        qb::downloadDestination(folder.string(), suggestions.front(),
                                [&](const std::string& p) { return existing.count(p) > 0; });
    std::error_code ignored;
    switch ((data[0] >> 3) % 3) {
      case 0:
        std::ofstream(path) << "existing";
        break;
      case 1:
        fs::create_directory(path, ignored);
        break;
      default:
        fs::create_symlink(folder / "nowhere", path, ignored);
        break;
    }
    existing.insert(path);
  }

  std::set<std::string> handedOut;
  for (const std::string& suggested : suggestions) {
    std::string path = qb::downloadDestination(
        folder.string(), suggested,
        [&](const std::string& p) { return handedOut.count(p) > 0 || qb::pathEntryExists(p); });
    fs::path destination(path);
    check(destination.parent_path() == folder, "not a direct child of the folder", path);
    std::string name = destination.filename().string();
    check(!name.empty() && name != "." && name != "..", "not a file name", path);
    check(name.find('/') == std::string::npos, "a folder in the name", path);
    check(!qb::pathEntryExists(path), "an existing entry", path);
    check(handedOut.insert(path).second, "handed out twice", path);
    // The download then creates its file; the next one must see it.
    if (suggested.size() % 2 == 0) std::ofstream(path) << "downloaded";
  }
  return 0;
}
