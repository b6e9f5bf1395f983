// Whether window mode has a home folder it can keep its files in. Without one, logs, the crash
// marker and the window's own files would all fail quietly (or the web engine would abort when
// its folders can't be made), and the person would be told the wrong thing or nothing.
#pragma once

#include <optional>
#include <string>

namespace qb {

// The home folder: $HOME when set and not empty, else the password database's entry when that is
// a folder. Makes the three folders window mode writes (the logs folder, the window log's folder,
// the window folder, as their owners would) and checks that each can be written. Nothing when all
// is well; else the sentence that tells the person which case it is:
//   "quillbay needs a home folder: HOME is not set and the system names none."
//   "quillbay needs a home folder it can write to: PATH is not a folder."
//   "quillbay needs a home folder it can write to: PATH can't be written: REASON."
std::optional<std::string> homeFolderProblem();
// The same with the two places a home may come from given: the HOME variable's value (nothing:
// not set) and the password database's entry.
std::optional<std::string> homeFolderProblem(const std::optional<std::string>& homeVariable,
                                             const std::optional<std::string>& systemHome);

}  // namespace qb
