// Which dictionaries check the page's spelling: every one of the person's languages, as the
// locale gives them, that has a dictionary installed, all at once; English (United States) only
// when the person's list names English or names nothing. Better off than checking in a language
// the person does not write, where every word would be underlined.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qb {

// The locale's variables as the environment holds them (unset: nothing).
struct LocaleVariables {
  std::optional<std::string> language;    // LANGUAGE: a ':'-separated list of preferences
  std::optional<std::string> lcAll;       // LC_ALL
  std::optional<std::string> lcMessages;  // LC_MESSAGES
  std::optional<std::string> lang;        // LANG
};

// The same, read from this process's environment now.
LocaleVariables localeVariablesFromEnvironment();

// The person's languages, most wanted first and without repeats, as locale names without their
// codeset or modifier ("de_DE", "pt"). The locale is the first set of LC_ALL, LC_MESSAGES and LANG;
// LANGUAGE's list comes before it, unless the locale is "C" or "POSIX" (or none is set), which
// turns LANGUAGE off as gettext does. "C" and "POSIX" name no language.
std::vector<std::string> localeLanguages(const LocaleVariables& locale);

inline constexpr const char* kFallbackSpellingLanguage = "en_US";

// The dictionaries to check with, from those installed (their names, such as "en_US"), in the
// person's order and each once: for each wanted language, the dictionary of that name, else the
// dictionary of its bare language ("de" for "de_AT"); for a bare wanted language, its own
// country's ("de_DE" for "de", "pt_PT" for "pt"; a bare "en" means "en_US"), else the first
// installed of it. A dictionary of another territory is not taken for a territory ("de_DE" is
// not "de_AT"). A list that names nothing, or names English without a dictionary of its English
// chosen, gets en_US where it is installed. Empty: spelling stays off.
std::vector<std::string> chooseSpellingLanguages(const std::vector<std::string>& wanted,
                                                 const std::vector<std::string>& installed);

// The host-log line for a run with no dictionary: "spell checking is off: no dictionary for "
// and the wanted languages joined by ", " (en_US when the list names none).
std::string noDictionaryMessage(const std::vector<std::string>& wanted);

}  // namespace qb
