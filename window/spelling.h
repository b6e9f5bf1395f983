// Which dictionaries check the page's spelling: the person's languages as the locale gives them,
// among the dictionaries installed, with English (United States) as the fallback.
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

// The dictionaries to check with, from those installed (their names, such as "en_US"): for each
// wanted language, the dictionary of that name, else the dictionary of its bare language ("de"
// for "de_AT"), else, for a bare wanted language, the first installed dictionary of it ("pt_BR"
// for "pt"). None found: en_US if installed. Empty: spelling stays off.
std::vector<std::string> chooseSpellingLanguages(const std::vector<std::string>& wanted,
                                                 const std::vector<std::string>& installed);

// The host-log line for a run with no dictionary: "spell checking is off: no dictionary for "
// and the wanted languages with en_US, joined by ", ".
std::string noDictionaryMessage(const std::vector<std::string>& wanted);

}  // namespace qb
