// Spelling in all of the person's languages at once, in a real window under Xvfb with the
// controller deciding: LANGUAGE=de:en with the German and English dictionaries installed checks
// in both, so a German and an English word are both accepted and a misspelling of either is
// flagged (each word selected and its context menu asked for from the keyboard: a flagged word's
// menu has spelling guesses, or says there are none).
#include <cstdlib>

#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

TEST(PageSpelling, GermanAndEnglishAtOnceForLanguageDeEn) {
  TemporaryHome home;
  installRecordingHandler(home.path());
  const std::string resources = confinementResources(home.path());
  setenv("LANGUAGE", "de:en", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");

  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  auto controller = QBDelegate::create(*platform, controllerSettings(resources));
  platform->setDelegate(controller);
  Watchdog watchdog(200);

  playScenario(*platform, [&] {
    auto window = [&] { return static_cast<gtk::GtkMainWindow*>(controller->window()); };
    ASSERT_TRUE(pumpUntil([&] { return window() && window()->webView(); }, 30));
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "/tok/"; }, 60));
    WebKitWebView* view = window()->webView()->view();
    WebKitWebContext* context = webkit_web_view_get_context(view);
    ASSERT_TRUE(
        pumpUntil([&] { return webkit_web_context_get_spell_checking_enabled(context); }, 10));
    std::vector<std::string> languages;
    for (const gchar* const* name = webkit_web_context_get_spell_checking_languages(context);
         name && *name; ++name)
      languages.emplace_back(*name);
    EXPECT_EQ(languages, (std::vector<std::string>{"de_DE", "en_US"}));
    EXPECT_EQ(desktop::countOf(readFile(hostLogFile()), "spell checking is off"), 0);

    const std::string text = "Haus house Hauss hoouse";
    runScript(window(), "document.body.innerHTML = '<textarea id=\"text\" cols=\"40\">" + text +
                            "</textarea>'; document.getElementById('text').focus();");
    ASSERT_TRUE(
        pumpUntil([&] { return evaluate(window(), "document.activeElement.id") == "text"; }, 10));
    ContextMenuSeen menu;
    gulong handler =
        g_signal_connect(view, "context-menu", G_CALLBACK(ContextMenuSeen::record), &menu);
    struct Word {
      const char* word;
      bool flagged;
    } words[] = {{"Haus", false}, {"house", false}, {"Hauss", true}, {"hoouse", true}};
    for (const Word& word : words) {
      SCOPED_TRACE(word.word);
      const size_t at = text.find(std::string(word.word) + (word.flagged ? "" : " "));
      ASSERT_NE(at, std::string::npos);
      runScript(window(), "document.getElementById('text').setSelectionRange(" +
                              std::to_string(at) + ", " +
                              std::to_string(at + std::string(word.word).size()) + ")");
      ASSERT_TRUE(
          pumpUntil([&] { return evaluate(window(), "String(getSelection())") == word.word; }, 10));
      menu.shown = false;
      pressKeys(GTK_WIDGET(window()->gtkWindow()), {"shift+F10"});
      ASSERT_TRUE(pumpUntil([&] { return menu.shown; }, 10));
      const bool flagged = menu.has(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) ||
                           menu.has(WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND);
      EXPECT_EQ(flagged, word.flagged);
    }
    g_signal_handler_disconnect(view, handler);
  });
}

}  // namespace
}  // namespace qb::test::gui
