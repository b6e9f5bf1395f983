// Where a download goes: the Downloads folder in the home folder, under the suggested name made
// safe, or under a free numbered variant of it ("report 2.pdf"). Pure functions, so the naming
// rule can be tested and fuzzed without a web view.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qb {

// A file name split at its last dot: "archive.tar.gz" is {"archive.tar", "gz"}, "README" is
// {"README", ""}. A dot that begins the name starts no extension (".env" is {".env", ""}); a name
// ending in a dot has an empty extension and loses that dot ("notes." is {"notes", ""}), except
// "..", which stays whole.
struct FileNameParts {
  std::string base;
  std::string extension;
};
FileNameParts splitPathExtension(const std::string& name);

// The suggested name reduced to one safe file name: its last path component (trailing slashes
// ignored, a lone "/" stays "/"), every "/" left turned into "-", and "download" put in front of
// an empty name or one that begins with ".". Never empty, never contains "/", never "." or "..".
std::string safeDownloadName(const std::optional<std::string>& suggested);

// `folder` joined with the safe name when `isTaken` says that path is free, else with the first
// free of "base 2.ext", "base 3.ext", ... ("base 2" when there is no extension). `isTaken` gets
// whole paths.
std::string downloadDestination(const std::string& folder,
                                const std::optional<std::string>& suggested,
                                const std::function<bool(const std::string& path)>& isTaken);

// The home folder + "Downloads". Not created.
std::string downloadsFolder();

// Whether anything exists at `path`: a file, a folder, or a symbolic link even when it leads
// nowhere. A path that cannot be examined (no permission, name too long) counts as free.
bool pathEntryExists(const std::string& path);

}  // namespace qb
