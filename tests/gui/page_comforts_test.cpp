// The everyday comforts in a real window under Xvfb, with the controller deciding and real keys
// typed with xdotool: spelling in a locale that names no language (English, a guess and
// the two spelling items in the context menu of a misspelled word), the page's zoom by keys and by
// Ctrl+wheel (the page's innerWidth), find in page through the accessibility tree (its controls
// found by role and name, the count, Enter moving the page's selection, Escape giving the focus
// back), and one table of the host's shortcuts: each acts only when the page leaves its keydown
// alone. Quit and Close, which act at once, are tested on the real program
// (desktop_comforts_test.cpp): they end the run.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/menu_bar.h"
#include "host/qb_delegate.h"
#include "tests/gui/desktop_support.h"

namespace qb::test::gui {
namespace {

namespace fs = std::filesystem;

// The page: a textarea, a field, "apple" three times, and a keydown listener that records every
// key and prevents those with Ctrl (and F11) while window.preventAll is set.
constexpr const char* kPage = R"(
document.body.innerHTML = '<textarea id="text" rows="3" cols="40"></textarea>' +
  '<input id="field" value="x"><p id="apples">apple one, Apple two and apple three</p>';
window.seen = [];
window.preventAll = false;
addEventListener('keydown', e => {
  seen.push(e.key);
  if (preventAll && (e.ctrlKey || e.key === 'F11')) e.preventDefault();
}, true);
document.title = 'ready';
)";

// What the find bar's controls say through the accessibility tree.
nlohmann::json findBarSeen(const std::string& press = {}) {
  std::vector<std::string> command = {"find-bar"};
  if (!press.empty()) {
    command.push_back("press");
    command.push_back(press);
  }
  nlohmann::json seen = accessibilityTree(command);
  return seen.is_object() ? seen : nlohmann::json::object();
}

bool barShowsCount(const std::string& text) {
  nlohmann::json seen = findBarSeen();
  return seen.contains("labels") && seen["labels"].is_array() &&
         std::find(seen["labels"].begin(), seen["labels"].end(), text) != seen["labels"].end();
}

struct ShortcutRow {
  const char* key;  // as xdotool names it
  // Whether the host's effect is there (read after the key); `reset` undoes it for the next row.
  std::function<bool()> acted;
  std::function<void()> reset;
};

TEST(PageComforts, SpellingZoomFindAndTheHostsKeysAfterThePage) {
  TemporaryHome home;
  installRecordingHandler(home.path());
  std::string resources = confinementResources(home.path());
  // A locale that names no language: English checks the spelling.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
  setenv("LANG", "C.UTF-8", 1);
  // The accessibility bus, before GTK starts (its bridge connects while GTK starts).
  ASSERT_EQ(runTool({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                     "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"}),
            0);

  auto platform = gtk::createGtkPlatform({"quillbay"});
  ASSERT_TRUE(platform);
  platform->setMainMenu(app::makeMenuBar());
  HostSettings settings = controllerSettings(resources);
  auto controller = QBDelegate::create(*platform, settings);
  platform->setDelegate(controller);
  Watchdog watchdog(280);

  playScenario(*platform, [&] {
    auto window = [&] { return static_cast<gtk::GtkMainWindow*>(controller->window()); };
    ASSERT_TRUE(pumpUntil([&] { return window() && window()->webView(); }, 30));
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "/tok/"; }, 60));
    WebKitWebView* view = window()->webView()->view();
    GtkWidget* gtkWindow = GTK_WIDGET(window()->gtkWindow());
    runScript(window(), kPage);
    ASSERT_TRUE(pumpUntil([&] { return pageTitle(window()) == "ready"; }, 10));

    // ---- spelling ----
    WebKitWebContext* context = webkit_web_view_get_context(view);
    // The dictionaries come once the page has shown.
    ASSERT_TRUE(
        pumpUntil([&] { return webkit_web_context_get_spell_checking_enabled(context); }, 10));
    const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
    ASSERT_TRUE(languages && languages[0]);
    EXPECT_STREQ(languages[0], "en_US");
    EXPECT_EQ(languages[1], nullptr);
    runScript(window(), "document.getElementById('text').focus()");
    ASSERT_TRUE(
        pumpUntil([&] { return evaluate(window(), "document.activeElement.id") == "text"; }, 10));
    typeText(gtkWindow, "Teh quikc brwon fox recieved ");
    ASSERT_TRUE(pumpUntil(
        [&] {
          return evaluate(window(), "document.getElementById('text').value") ==
                 "Teh quikc brwon fox recieved ";
        },
        10));
    ContextMenuSeen menu;
    gulong menuHandler =
        g_signal_connect(view, "context-menu", G_CALLBACK(ContextMenuSeen::record), &menu);
    // The word selected, its menu asked for from the keyboard.
    runScript(window(), "document.getElementById('text').setSelectionRange(4, 9)");
    pressKeys(gtkWindow, {"shift+F10"});
    EXPECT_TRUE(pumpUntil([&] { return menu.shown; }, 10));
    EXPECT_NE(std::find(menu.guesses.begin(), menu.guesses.end(), "quick"), menu.guesses.end())
        << menu.guesses.size() << " guesses";
    EXPECT_TRUE(menu.has(WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING));
    EXPECT_TRUE(menu.has(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING));
    g_signal_handler_disconnect(view, menuHandler);

    // ---- zoom ----
    const double width = std::atof(evaluate(window(), "String(innerWidth)").c_str());
    ASSERT_GT(width, 0);
    auto innerWidth = [&] { return std::atof(evaluate(window(), "String(innerWidth)").c_str()); };
    pressKeys(gtkWindow, {"ctrl+plus", "ctrl+plus"});
    EXPECT_TRUE(pumpUntil([&] { return controller->pageZoom() == 1.25; }, 10));
    EXPECT_TRUE(pumpUntil([&] { return std::abs(innerWidth() - width / 1.25) <= 1; }, 10))
        << innerWidth() << " of " << width;
    pressKeys(gtkWindow, {"ctrl+0"});
    EXPECT_TRUE(pumpUntil([&] { return controller->pageZoom() == 1.0; }, 10));
    EXPECT_TRUE(pumpUntil([&] { return innerWidth() == width; }, 10));
    // Ctrl+wheel, one step a notch.
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(view), &area);
    std::string xid = std::to_string(xidOf(gtkWindow));
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", xid, std::to_string(area.x + 200),
                       std::to_string(area.y + 200)}),
              0);
    ASSERT_EQ(runTool({"xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"}), 0);
    EXPECT_TRUE(pumpUntil([&] { return controller->pageZoom() == 1.10; }, 10))
        << controller->pageZoom();
    controller->changePageZoom(platform::PageZoomChange::ActualSize);

    // ---- find in page ----
    runScript(window(), "document.getElementById('field').focus()");
    ASSERT_TRUE(
        pumpUntil([&] { return evaluate(window(), "document.activeElement.id") == "field"; }, 10));
    pressKeys(gtkWindow, {"ctrl+f"});
    ASSERT_TRUE(pumpUntil([&] { return window()->findBar()->isOpen(); }, 10));
    nlohmann::json seen = findBarSeen();
    ASSERT_TRUE(seen["entry"].is_object()) << seen.dump();
    EXPECT_TRUE(seen["entry"]["showing"].get<bool>()) << seen.dump();
    EXPECT_TRUE(seen["entry"]["focused"].get<bool>()) << seen.dump();
    for (const char* name : {"Previous match", "Next match", "Close find bar"}) {
      EXPECT_TRUE(seen["buttons"].contains(name) && seen["buttons"][name].get<bool>())
          << name << " " << seen.dump();
    }
    typeText(gtkWindow, "apple");
    EXPECT_TRUE(pumpUntil([&] { return barShowsCount("3 matches"); }, 15)) << findBarSeen().dump();
    auto selection = [&] {
      return evaluate(window(),
                      "(() => { const s = getSelection(); return s.rangeCount ? "
                      "s.toString() + '@' + s.getRangeAt(0).startOffset : ''; })()");
    };
    ASSERT_TRUE(pumpUntil([&] { return selection() == "apple@0"; }, 10)) << selection();
    pressKeys(gtkWindow, {"Return"});
    EXPECT_TRUE(pumpUntil([&] { return selection() == "Apple@11"; }, 10)) << selection();
    pressKeys(gtkWindow, {"shift+Return"});
    EXPECT_TRUE(pumpUntil([&] { return selection() == "apple@0"; }, 10)) << selection();
    pressKeys(gtkWindow, {"ctrl+g", "ctrl+g"});
    EXPECT_TRUE(pumpUntil([&] { return selection() == "apple@25"; }, 10)) << selection();
    pressKeys(gtkWindow, {"ctrl+a"});
    typeText(gtkWindow, "pear");
    EXPECT_TRUE(pumpUntil([&] { return barShowsCount("No matches"); }, 15)) << findBarSeen().dump();
    pressKeys(gtkWindow, {"Escape"});
    EXPECT_TRUE(pumpUntil([&] { return !window()->findBar()->isOpen(); }, 10));
    EXPECT_TRUE(pumpUntil(
        [&] {
          return evaluate(window(), "document.hasFocus() + ' ' + document.activeElement.id") ==
                 "true field";
        },
        10))
        << evaluate(window(), "document.hasFocus() + ' ' + document.activeElement.id");
    // Opened again it holds the last text, selected; its close button is pressed through the
    // accessibility tree, as a screen reader would.
    pressKeys(gtkWindow, {"ctrl+f"});
    ASSERT_TRUE(pumpUntil([&] { return window()->findBar()->isOpen(); }, 10));
    seen = findBarSeen("Close find bar");
    EXPECT_EQ(seen["entry"].value("text", ""), "pear") << seen.dump();
    EXPECT_TRUE(pumpUntil([&] { return !window()->findBar()->isOpen(); }, 10));
    seen = findBarSeen();
    EXPECT_FALSE(seen["entry"].is_object() && seen["entry"]["showing"].get<bool>()) << seen.dump();

    // ---- the host's shortcuts: the page first ----
    auto zoomedTo = [&](double level) {
      return [&, level] { return controller->pageZoom() == level; };
    };
    auto actualSize = [&] { controller->changePageZoom(platform::PageZoomChange::ActualSize); };
    auto minimised = [&] { return window()->isMiniaturized(); };
    auto restore = [&] { window()->deminiaturize(); };
    auto findOpen = [&] { return window()->findBar()->isOpen(); };
    auto closeFind = [&] { window()->findBar()->close(); };
    const ShortcutRow rows[] = {
        {"ctrl+h", minimised, restore},
        {"ctrl+m", minimised, restore},
        {"ctrl+f", findOpen, closeFind},
        {"ctrl+plus", zoomedTo(1.10), actualSize},
        {"ctrl+equal", zoomedTo(1.10), actualSize},
        {"ctrl+shift+equal", zoomedTo(1.10), actualSize},
        {"ctrl+KP_Add", zoomedTo(1.10), actualSize},
        {"ctrl+minus", zoomedTo(0.90), actualSize},
        {"ctrl+KP_Subtract", zoomedTo(0.90), actualSize},
    };
    for (bool prevent : {true, false}) {
      for (const ShortcutRow& row : rows) {
        SCOPED_TRACE(std::string(row.key) + (prevent ? " prevented" : " left alone"));
        runScript(window(), std::string("preventAll = ") + (prevent ? "true" : "false") +
                                "; seen = []; document.activeElement.blur()");
        ASSERT_TRUE(pumpUntil(
            [&] { return evaluate(window(), "document.activeElement.tagName") == "BODY"; }, 10));
        pressKeys(gtkWindow, {row.key});
        // The page saw the key first either way.
        EXPECT_TRUE(
            pumpUntil([&] { return evaluate(window(), "String(seen.length)") != "0"; }, 10));
        if (prevent) {
          // Shows that the host does nothing: no effect within the time.
          pumpFor(0.7);
          EXPECT_FALSE(row.acted());
        } else {
          EXPECT_TRUE(pumpUntil(row.acted, 10));
        }
        row.reset();
      }
    }
    // Ctrl+0 after a zoom, and a keypad key without Ctrl, which stays the page's.
    for (bool prevent : {true, false}) {
      controller->changePageZoom(platform::PageZoomChange::In);
      runScript(window(),
                std::string("preventAll = ") + (prevent ? "true" : "false") + "; seen = []");
      pressKeys(gtkWindow, {"ctrl+KP_0"});
      EXPECT_TRUE(pumpUntil([&] { return evaluate(window(), "String(seen.length)") != "0"; }, 10));
      if (prevent) {
        pumpFor(0.7);  // shows that the host does nothing
        EXPECT_EQ(controller->pageZoom(), 1.10);
      } else {
        EXPECT_TRUE(pumpUntil(zoomedTo(1.0), 10)) << controller->pageZoom();
      }
      controller->changePageZoom(platform::PageZoomChange::ActualSize);
    }
    runScript(window(), "preventAll = false; seen = []");
    pressKeys(gtkWindow, {"KP_Add"});
    EXPECT_TRUE(pumpUntil([&] { return evaluate(window(), "seen.join()") == "+"; }, 10))
        << evaluate(window(), "seen.join()");
    pumpFor(0.5);  // shows that the host does nothing
    EXPECT_EQ(controller->pageZoom(), 1.0);
  });
}

}  // namespace
}  // namespace qb::test::gui
