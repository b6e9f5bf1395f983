// Which dictionaries check the page's spelling: the locale's languages, the dictionaries
// installed, English only where the person names it or nothing, and the controller's one log
// line when there is none.
#include <cstdlib>

#include "tests/window/window_fixture.h"
#include "window/spelling.h"

namespace qb::test {
namespace {

using Strings = std::vector<std::string>;

// The four values of a case are LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order. The first
// of the last three that is set and not empty is the locale; its encoding and "@" part are cut
// off. LANGUAGE's entries go before it, but only if that locale names a language: LC_ALL=C.UTF-8
// gives an empty list even with LANG=de_DE.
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

// Each wanted language is looked up in turn and a dictionary is taken once. For de, en, de_DE the
// bare de takes de_DE before de_BE, en takes en_US, and the last de_DE adds nothing. English is
// the exception to the rule on territories: en_GB may fall back on en_US, but de_AT does not take
// de_DE.
TEST(SpellingLanguages, EveryLanguageWithADictionaryAndEnglishOnlyWhenNamedOrNothingIs) {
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
      {"LANGUAGE=de:en with LANG=de_DE: both at once",
       {"de", "en", "de_DE"},
       {"de_BE", "de_DE", "de_LU", "en_US"},
       {"de_DE", "en_US"}},
      {"the languages that have one, the others left out",
       {"de_DE", "fr_FR", "nl"},
       {"de_DE", "en_US"},
       {"de_DE"}},
      {"the bare language's dictionary for a territory", {"de_AT"}, {"de", "en_US"}, {"de"}},
      {"another territory's dictionary is not taken", {"de_AT"}, {"de_DE", "en_US"}, {}},
      {"a bare language takes its own country's", {"pt"}, {"pt_BR", "pt_PT"}, {"pt_PT"}},
      {"else the first of its territories", {"pt"}, {"pt_BR", "pt_AO"}, {"pt_AO"}},
      {"a bare en means en_US", {"en"}, {"en_AU", "en_US"}, {"en_US"}},
      {"English named without a dictionary of its own: en_US", {"en_GB"}, {"en_US"}, {"en_US"}},
      {"English with a dictionary of its own: not en_US too",
       {"en_GB"},
       {"en_GB", "en_US"},
       {"en_GB"}},
      {"no dictionary for the person's language: off, not English", {"de_DE"}, {"en_US"}, {}},
      {"a list that names nothing: English", {}, {"en_US"}, {"en_US"}},
      {"the same dictionary once", {"de_AT", "de_CH"}, {"de"}, {"de"}},
      {"no dictionary at all", {"de_DE"}, {}, {}},
      {"no English to fall back on", {}, {"de_DE"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseSpellingLanguages(c.wanted, c.installed), c.chosen) << c.name;
  }
}

// An empty list stands for English, as it does in the choice of dictionaries, so the message names
// en_US.
TEST(SpellingLanguages, NoDictionaryMessageNamesThePersonsLanguages) {
  EXPECT_EQ(noDictionaryMessage({}), "spell checking is off: no dictionary for en_US");
  EXPECT_EQ(noDictionaryMessage({"de_DE"}), "spell checking is off: no dictionary for de_DE");
  EXPECT_EQ(noDictionaryMessage({"nl", "de_AT"}),
            "spell checking is off: no dictionary for nl, de_AT");
}

// Sets the locale's variables for one test; the old values come back at its end.
class LocaleScope {
 public:
  // All four variables are cleared, not only LANG: an LC_ALL or LC_MESSAGES inherited from the
  // shell would outrank the LANG set here.
  explicit LocaleScope(const char* lang) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copied into a string before the unsetenv, since the pointer from getenv need not stay
      // valid after the environment changes.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("LANG", lang, 1);
  }
  // Goes by position: saved_[i] belongs to kNames[i]. A variable that was unset is removed again
  // and not set to an empty text.
  ~LocaleScope() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // A copy would put the old values back a second time, perhaps in the middle of a later test.
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // One entry for each name in kNames, in the same order; nullopt means that the variable was not
  // set.
  std::vector<std::optional<std::string>> saved_;
};

// Runs the whole path from the environment through makeWindow to the web view's languages. With
// C.UTF-8 no language is named, so English is checked and nothing is logged, while xx_YY names one
// without a dictionary and gets the line.
TEST(SpellingLanguages, TheWindowChecksInThePersonsLanguagesOrSaysOnceItCannot) {
  struct Case {
    const char* language;  // LANGUAGE, or nothing
    const char* lang;
    Strings installed;
    Strings checked;
    const char* offLine;  // nothing: no line
  };
  const Case cases[] = {
      {nullptr, "de_DE.UTF-8", {"en_US", "de_DE"}, {"de_DE"}, nullptr},
      {"de:en", "de_DE.UTF-8", {"en_US", "de_DE"}, {"de_DE", "en_US"}, nullptr},
      {nullptr, "de_DE.UTF-8", {"en_US"}, {}, "spell checking is off: no dictionary for de_DE"},
      {nullptr, "xx_YY.UTF-8", {"en_US"}, {}, "spell checking is off: no dictionary for xx_YY"},
      {nullptr, "C.UTF-8", {"en_US", "de_DE"}, {"en_US"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + c.lang);
    TemporaryHome home;
    // Declared before the run, so the controller is destroyed while the test's locale still holds.
    LocaleScope locale(c.lang);
    // Must follow the LocaleScope, whose constructor clears LANGUAGE; its destructor also takes
    // this value away again.
    if (c.language) setenv("LANGUAGE", c.language, 1);
    WindowRun run;
    // The installed dictionaries have to be in place before makeWindow, after which the web view's
    // languages are compared.
    run.platform.setSpellingDictionaries(c.installed);
    run.controller->makeWindow();
    EXPECT_EQ(run.web().spellCheckingLanguages(), c.checked);
    int lines = 0;
    int offLines = 0;
    for (const auto& message : hostLogMessages()) {
      if (message.starts_with("spell checking is off")) ++offLines;
      if (c.offLine && message == c.offLine) ++lines;
    }
    // Two counts, because one is not enough: offLines catches a second or differently worded line,
    // and lines checks that the one found names the right languages.
    EXPECT_EQ(offLines, c.offLine ? 1 : 0) << hostLogText();
    EXPECT_EQ(lines, c.offLine ? 1 : 0) << hostLogText();
  }
}

}  // namespace
}  // namespace qb::test
