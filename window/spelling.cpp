/*
 * Turns the process's locale variables into a list of spelling dictionaries and hands it to the
 * web view. Control starts in startSpellChecking, which reads the environment, reduces it to
 * wanted languages, matches those against the installed dictionaries and logs a line when nothing
 * matches. The steps between take plain values and keep no state, so each can be run on made-up
 * locales and dictionary lists.
 */
#include "window/spelling.h"

#include <algorithm>
#include <cctype>

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "platform/system.h"

namespace qb {

namespace {

// "de_DE.UTF-8@euro" gives "de_DE"; "C" and "POSIX" (with any codeset) give nothing.
std::optional<std::string> languageOf(const std::string& name) {
  std::string language = name.substr(0, name.find_first_of(".@"));
  if (language.empty() || language == "C" || language == "POSIX") return std::nullopt;
  return language;
}

void addOnce(std::vector<std::string>& list, const std::string& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

std::string bareLanguage(const std::string& name) {
  return name.substr(0, name.find('_'));
}

bool contains(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

LocaleVariables localeVariablesFromEnvironment() {
  return {platform::environmentVariable("LANGUAGE"), platform::environmentVariable("LC_ALL"),
          platform::environmentVariable("LC_MESSAGES"), platform::environmentVariable("LANG")};
}

std::vector<std::string> localeLanguages(const LocaleVariables& locale) {
  std::optional<std::string> current;
  // An empty variable counts as unset, but the first non-empty one decides even when it names no
  // language: LC_ALL=C with LANG=de_DE gives an empty list.
  for (const auto* variable : {&locale.lcAll, &locale.lcMessages, &locale.lang}) {
    if (*variable && !(*variable)->empty()) {
      current = **variable;
      break;
    }
  }
  std::optional<std::string> currentLanguage = current ? languageOf(*current) : std::nullopt;
  std::vector<std::string> languages;
  if (currentLanguage && locale.language) {
    const std::string& list = *locale.language;
    // Empty entries, as in "de::en", are dropped by languageOf. The last entry sets end to the
    // list's size, so start passes it and the loop ends.
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (auto language = languageOf(list.substr(start, end - start)))
        addOnce(languages, *language);
      start = end + 1;
    }
  }
  if (currentLanguage) addOnce(languages, *currentLanguage);
  return languages;
}

std::vector<std::string> chooseSpellingLanguages(const std::vector<std::string>& wanted,
                                                 const std::vector<std::string>& installed) {
  // Sorted so that the pick among several territories does not depend on the order installed came
  // in.
  std::vector<std::string> sorted = installed;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> chosen;
  bool namesEnglish = wanted.empty();
  bool englishChosen = false;
  for (const auto& language : wanted) {
    const std::string bare = bareLanguage(language);
    const bool english = bare == "en";
    namesEnglish = namesEnglish || english;
    std::optional<std::string> found;
    if (contains(sorted, language)) {
      found = language;
    } else if (contains(sorted, bare)) {
      found = bare;
    } else if (bare == language) {
      // Its own country's first ("de_DE"), English's the United States'.
      std::string upper = bare;
      // The cast to unsigned char is needed because toupper is undefined for negative char values.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string own = english ? kFallbackSpellingLanguage : bare + "_" + upper;
      if (contains(sorted, own)) {
        found = own;
      } else {
        // For "es" with only es_MX and es_AR installed, es_ES is missing and es_AR, first in
        // sorted order, is taken.
        auto same = std::find_if(sorted.begin(), sorted.end(), [&](const std::string& name) {
          return bareLanguage(name) == bare;
        });
        if (same != sorted.end()) found = *same;
      }
    }
    if (!found) continue;
    // Two wanted languages can lead to one dictionary: "de_AT" and "de" both give "de" when only
    // that is installed.
    addOnce(chosen, *found);
    englishChosen = englishChosen || english;
  }
  // Wanted en_GB, de_DE with en_US, de_DE installed gives de_DE, en_US: the fallback goes last,
  // whatever place English had.
  if (namesEnglish && !englishChosen && contains(sorted, kFallbackSpellingLanguage)) {
    addOnce(chosen, kFallbackSpellingLanguage);
  }
  return chosen;
}

std::string noDictionaryMessage(const std::vector<std::string>& wanted) {
  std::vector<std::string> named = wanted;
  if (named.empty()) named.push_back(kFallbackSpellingLanguage);
  std::string text = "spell checking is off: no dictionary for ";
  for (size_t i = 0; i < named.size(); ++i) {
    if (i) text += ", ";
    text += named[i];
  }
  return text;
}

void QBDelegate::startSpellChecking() {
  if (!web_) return;
  const std::vector<std::string> wanted = localeLanguages(localeVariablesFromEnvironment());
  const std::vector<std::string> chosen =
      chooseSpellingLanguages(wanted, platform().spellingDictionaries());
  if (chosen.empty()) hostLog(noDictionaryMessage(wanted));
  // An empty list is passed on too, after the log line.
  web_->setSpellCheckingLanguages(chosen);
}

}  // namespace qb
