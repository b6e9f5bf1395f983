// Which dictionaries check the page's spelling: the locale's languages, the dictionaries
// installed, the English fallback, and the controller's one log line when there is none.
#include <cstdlib>

#include "tests/window/window_fixture.h"
#include "window/spelling.h"

namespace qb::test {
namespace {

using Strings = std::vector<std::string>;

TEST(SpellingLanguages, LocaleVariablesGiveLanguagesInGettextsOrder) {
  struct Case {
    const char* name;
    LocaleVariables locale;
    Strings languages;
  };
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"LANG alone", {std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8"}, {"de_DE"}},
      {"LC_ALL before LC_MESSAGES before LANG",
       {std::nullopt, "fr_FR.UTF-8", "it_IT", "de_DE"},
       {"fr_FR"}},
      {"LC_MESSAGES before LANG", {std::nullopt, std::nullopt, "it_IT@euro", "de_DE"}, {"it_IT"}},
      {"an empty variable counts as unset", {std::nullopt, "", "", "pt_BR.UTF-8"}, {"pt_BR"}},
      {"LANGUAGE's list first, repeats once",
       {"nl:de_AT:nl", std::nullopt, std::nullopt, "de_AT.UTF-8"},
       {"nl", "de_AT"}},
      {"LANGUAGE is off under the C locale", {"de:fr", std::nullopt, std::nullopt, "C"}, {}},
      {"LANGUAGE is off with no locale set", {"de", std::nullopt, std::nullopt, std::nullopt}, {}},
      {"C.UTF-8 names no language", {std::nullopt, "C.UTF-8", std::nullopt, "de_DE"}, {}},
      {"POSIX names no language", {std::nullopt, std::nullopt, std::nullopt, "POSIX"}, {}},
      {"empty entries of LANGUAGE are skipped",
       {"::es_ES:", std::nullopt, std::nullopt, "en_GB"},
       {"es_ES", "en_GB"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localeLanguages(c.locale), c.languages) << c.name;
  }
}

TEST(SpellingLanguages, ChosenFromTheInstalledDictionariesWithEnglishAsFallback) {
  struct Case {
    const char* name;
    Strings wanted;
    Strings installed;
    Strings chosen;
  };
  const Case cases[] = {
      {"exact match", {"de_DE"}, {"en_US", "de_DE"}, {"de_DE"}},
      {"several languages, in the person's order",
       {"fr_FR", "de_DE"},
       {"de_DE", "fr_FR"},
       {"fr_FR", "de_DE"}},
      {"the bare language's dictionary for a territory", {"de_AT"}, {"de", "en_US"}, {"de"}},
      {"another territory's dictionary is not taken", {"de_AT"}, {"de_DE", "en_US"}, {"en_US"}},
      {"a bare language takes the first of its territories", {"pt"}, {"pt_PT", "pt_BR"}, {"pt_BR"}},
      {"no dictionary for the locale: English", {"xx_YY"}, {"en_US", "de_DE"}, {"en_US"}},
      {"no locale language: English", {}, {"en_US"}, {"en_US"}},
      {"the same dictionary once", {"de_AT", "de_CH"}, {"de"}, {"de"}},
      {"no dictionary at all", {"de_DE"}, {}, {}},
      {"no English to fall back on", {"xx"}, {"de_DE"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseSpellingLanguages(c.wanted, c.installed), c.chosen) << c.name;
  }
}

TEST(SpellingLanguages, NoDictionaryMessageNamesTheLocalesLanguagesAndEnglish) {
  EXPECT_EQ(noDictionaryMessage({}), "spell checking is off: no dictionary for en_US");
  EXPECT_EQ(noDictionaryMessage({"de_DE", "en_US"}),
            "spell checking is off: no dictionary for de_DE, en_US");
  EXPECT_EQ(noDictionaryMessage({"nl", "de_AT"}),
            "spell checking is off: no dictionary for nl, de_AT, en_US");
}

// Sets the locale's variables for one test; the old values come back at its end.
class LocaleScope {
 public:
  explicit LocaleScope(const char* lang) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("LANG", lang, 1);
  }
  ~LocaleScope() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(SpellingLanguages, TheWindowChecksInTheLocalesLanguageOrEnglishOrSaysOnceItCannot) {
  struct Case {
    const char* lang;
    Strings installed;
    Strings checked;
    int offLines;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", {"en_US", "de_DE"}, {"de_DE"}, 0},
      {"xx_YY.UTF-8", {"en_US", "de_DE"}, {"en_US"}, 0},
      {"de_DE.UTF-8", {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    TemporaryHome home;
    LocaleScope locale(c.lang);
    WindowRun run;
    run.platform.setSpellingDictionaries(c.installed);
    run.controller->makeWindow();
    EXPECT_EQ(run.web().spellCheckingLanguages(), c.checked);
    int lines = 0;
    for (const auto& message : hostLogMessages()) {
      if (message == "spell checking is off: no dictionary for de_DE, en_US") ++lines;
    }
    EXPECT_EQ(lines, c.offLines) << hostLogText();
  }
}

}  // namespace
}  // namespace qb::test
