// Spelling in all of the person's languages at once, in a real window under Xvfb with the
// controller deciding: LANGUAGE=de:en with the German and English dictionaries installed checks
// in both, so a German and an English word are both accepted and a misspelling of either is
// flagged (each word selected and its context menu asked for from the keyboard: a flagged word's
// menu has spelling guesses, or says there are none); and "Learn Spelling" from a person's
// right-click on a misspelled word, which keeps the word for good.
#include <enchant.h>

#include <cstdlib>

#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

namespace glib = qb::platform::glib;

TEST(PageSpelling, GermanAndEnglishAtOnceForLanguageDeEn) {
  TemporaryHome home;
  installRecordingHandler(home.path());
  setenv("LANGUAGE", "de:en", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  ServerPageRun run(home.path());
  Watchdog watchdog(200);

  run.play([&] {
    auto window = [&] { return run.window(); };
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

    // A person's right-click on a misspelled word: "Learn Spelling" works, and the word is
    // right from then on, in a new run too (the personal word list of the first language).
    runScript(window(),
              "const l = document.createElement('textarea'); l.id = 'learn'; l.value = 'Blorfle';"
              "l.style = 'display: block; font-size: 30px'; document.body.appendChild(l);");
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate(window(), "String(!!document.getElementById('learn'))") == "true"; },
        10));
    clickElement(window(), "learn", 3);
    GtkMenu* shown = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (shown = shownMenu()) != nullptr; }, 10));
    auto items = menuItems(shown);
    ASSERT_EQ(items.count("Learn Spelling"), 1u) << labels(items);
    EXPECT_TRUE(gtk_widget_is_sensitive(GTK_WIDGET(items["Learn Spelling"])));
    EXPECT_TRUE(items.count("Ignore Spelling") == 0 ||
                gtk_widget_is_sensitive(GTK_WIDGET(items["Ignore Spelling"])))
        << labels(items);
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), GTK_WIDGET(items["Learn Spelling"]), TRUE);
    const std::string personal = home.path() + "/.config/enchant/de_DE.dic";
    ASSERT_TRUE(pumpUntil([&] { return readFile(personal) == "Blorfle\n"; }, 10))
        << readFile(personal);
    ASSERT_TRUE(pumpUntil([&] { return shownMenu() == nullptr; }, 10));
    handler = g_signal_connect(view, "context-menu", G_CALLBACK(ContextMenuSeen::record), &menu);
    runScript(window(),
              "document.getElementById('learn').focus();"
              "document.getElementById('learn').setSelectionRange(0, 7)");
    ASSERT_TRUE(
        pumpUntil([&] { return evaluate(window(), "String(getSelection())") == "Blorfle"; }, 10));
    menu.shown = false;
    pressKeys(GTK_WIDGET(window()->gtkWindow()), {"shift+F10"});
    ASSERT_TRUE(pumpUntil([&] { return menu.shown; }, 10));
    EXPECT_FALSE(menu.has(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) ||
                 menu.has(WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND));
    g_signal_handler_disconnect(view, handler);
    // A checker of its own, as the next run's would be, knows the word.
    glib::Owned<EnchantBroker, enchant_broker_free> broker(enchant_broker_init());
    ASSERT_TRUE(broker);
    EnchantDict* german = enchant_broker_request_dict(broker.get(), "de_DE");
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(enchant_dict_check(german, "Blorfle", -1), 0);
    EXPECT_NE(enchant_dict_check(german, "Blorfel", -1), 0);
    enchant_broker_free_dict(broker.get(), german);
  });
}

}  // namespace
}  // namespace qb::test::gui
