/*
 * Checks the menu bar model that makeMenuBar() returns as plain data; neither test starts a
 * platform or a loop. The first test compares the visible menus row by row with literal tables
 * through expectMenu. The second asks shortcutPressedBy which action a key stroke gives at a
 * timing and in a scope, then checks the model against itself: items with a key equivalent need a
 * shortcut, and two shortcuts may not share an action. A change to a title, key, mask or order in
 * the model has to be made in these tables too.
 */
#include "app/menu_bar.h"

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using platform::StandardAction;

// The empty title does double duty: expectMenu also derives the expected isSeparator() from it, so
// a row cannot describe an untitled item that is not a separator.
struct Row {
  std::string title;  // empty: a separator
  StandardAction action;
  std::string key;
  unsigned mask;
};

void expectMenu(const platform::Menu& menu, const std::string& title,
                const std::vector<Row>& rows) {
  EXPECT_EQ(menu.title, title);
  // Fatal, because the loop indexes menu.items by the row count. It leaves only this helper, so
  // the caller still goes on to compare the next menu.
  ASSERT_EQ(menu.items.size(), rows.size()) << title;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& item = menu.items[i];
    // Counts from 1 and includes separators: in the first menu "Hide quillbay" is row 3, after the
    // About item and a separator.
    SCOPED_TRACE(title + " row " + std::to_string(i + 1));
    EXPECT_EQ(item.title, rows[i].title);
    EXPECT_EQ(item.action, rows[i].action);
    EXPECT_EQ(item.isSeparator(), rows[i].title.empty());
    EXPECT_EQ(item.keyEquivalent, rows[i].key);
    EXPECT_EQ(item.modifierMask, rows[i].mask);
  }
}

TEST(MenuBar, HasTheFourMenusWithTheirItemsShortcutsAndSeparatorsInOrder) {
  platform::MenuBar bar = makeMenuBar();
  // Fatal, since the fixed indexes 0 to 3 below would otherwise read past the end of a shorter
  // list.
  ASSERT_EQ(bar.menus.size(), 4u);
  // Counts from zero, so 3 is the last of the four menus, the one compared as "Window" below.
  EXPECT_EQ(bar.windowsMenuIndex, 3);
  const Row separator{"", StandardAction::None, "", 0};
  // Hide and Hide Others both use the key "h"; only the mask keeps them apart, 0 against 0x180000,
  // which is why the mask is compared as well as the key.
  expectMenu(bar.menus[0], "quillbay",
             {
                 {"About quillbay", StandardAction::OrderFrontStandardAboutPanel, "", 0},
                 separator,
                 {"Hide quillbay", StandardAction::Hide, "h", 0},
                 {"Hide Others", StandardAction::HideOtherApplications, "h", 0x180000},
                 {"Show All", StandardAction::UnhideAllApplications, "", 0},
                 separator,
                 {"Quit quillbay", StandardAction::Terminate, "q", 0},
             });
  // Redo and Find Previous are told from Undo and Find Next by the capital letter alone: "Z" and
  // "G" with mask 0. The string comparison is case sensitive, so a lower-case key would fail here.
  expectMenu(bar.menus[1], "Edit",
             {
                 {"Undo", StandardAction::Undo, "z", 0},
                 {"Redo", StandardAction::Redo, "Z", 0},
                 separator,
                 {"Cut", StandardAction::Cut, "x", 0},
                 {"Copy", StandardAction::Copy, "c", 0},
                 {"Paste", StandardAction::Paste, "v", 0},
                 {"Select All", StandardAction::SelectAll, "a", 0},
                 separator,
                 {"Find\u2026", StandardAction::Find, "f", 0},
                 {"Find Next", StandardAction::FindNext, "g", 0},
                 {"Find Previous", StandardAction::FindPrevious, "G", 0},
             });
  expectMenu(bar.menus[2], "View",
             {
                 {"Actual Size", StandardAction::ActualSize, "0", 0},
                 {"Zoom In", StandardAction::ZoomIn, "+", 0},
                 {"Zoom Out", StandardAction::ZoomOut, "-", 0},
             });
  // Zoom here is PerformZoom and has no key; it is a different action from the View menu's ZoomIn
  // and ZoomOut. Enter Full Screen shares "f" with Find and differs by its mask.
  expectMenu(bar.menus[3], "Window",
             {
                 {"Minimize", StandardAction::PerformMiniaturize, "m", 0},
                 {"Zoom", StandardAction::PerformZoom, "", 0},
                 {"Enter Full Screen", StandardAction::ToggleFullScreen, "f", 0x140000},
                 separator,
                 {"Close", StandardAction::PerformClose, "w", 0},
             });
}

using platform::KeyStroke;
using platform::ShortcutScope;
using platform::ShortcutTiming;
constexpr unsigned kCtrl = platform::kKeyControl;
constexpr unsigned kShift = platform::kKeyShift;

// What each key does on this desktop, and when: the page first, except where a page must not be
// able to take the key away.
TEST(MenuBar, EveryHostShortcutIsInTheModelWithItsKeysAndWhenItIsTaken) {
  platform::MenuBar bar = makeMenuBar();
  // One lookup and its answer. The same stroke may appear in several rows, because timing, scope
  // and shiftTyped are part of the question.
  struct Case {
    KeyStroke stroke;
    bool shiftTyped;  // Shift made the symbol (plus on a US keyboard)
    ShortcutTiming timing;
    ShortcutScope scope;
    StandardAction expected;  // None: no shortcut
  };
  const auto after = ShortcutTiming::AfterPage;
  const auto before = ShortcutTiming::BeforePage;
  const auto window = ShortcutScope::Window;
  // Rows that expect None matter as much as the others. Control+Q and F6 are each asked at both
  // timings, to show that they are found before the page and not again after it. Shift is forgiven
  // only where it made the symbol: plus with Control+Shift and shiftTyped true zooms in, while
  // minus with Control+Shift and shiftTyped false finds nothing.
  const Case cases[] = {
      {{"f", kCtrl}, false, after, window, StandardAction::Find},
      {{"g", kCtrl}, false, after, window, StandardAction::FindNext},
      {{"g", kCtrl | kShift}, false, after, window, StandardAction::FindPrevious},
      // A letter's Shift is never only the letter's.
      {{"g", kCtrl | kShift}, true, after, window, StandardAction::FindPrevious},
      {{"0", kCtrl}, false, after, window, StandardAction::ActualSize},
      {{"KP_0", kCtrl}, false, after, window, StandardAction::ActualSize},
      {{"plus", kCtrl | kShift}, true, after, window, StandardAction::ZoomIn},
      {{"plus", kCtrl}, false, after, window, StandardAction::ZoomIn},
      {{"equal", kCtrl}, false, after, window, StandardAction::ZoomIn},
      {{"KP_Add", kCtrl}, false, after, window, StandardAction::ZoomIn},
      {{"minus", kCtrl}, false, after, window, StandardAction::ZoomOut},
      {{"KP_Subtract", kCtrl}, false, after, window, StandardAction::ZoomOut},
      {{"minus", kCtrl | kShift}, false, after, window, StandardAction::None},
      {{"KP_Add", 0}, false, after, window, StandardAction::None},
      {{"F11", 0}, false, after, window, StandardAction::ToggleFullScreen},
      {{"h", kCtrl}, false, after, window, StandardAction::Hide},
      {{"m", kCtrl}, false, after, window, StandardAction::PerformMiniaturize},
      {{"i", kCtrl | kShift}, false, after, window, StandardAction::ShowInspector},
      {{"F12", 0}, false, after, window, StandardAction::ShowInspector},
      // Editing keys are the page's own: the host takes them at no time.
      {{"z", kCtrl}, false, after, window, StandardAction::None},
      {{"z", kCtrl}, false, before, window, StandardAction::None},
      {{"q", kCtrl}, false, before, window, StandardAction::Terminate},
      {{"w", kCtrl}, false, before, window, StandardAction::PerformClose},
      {{"q", kCtrl}, false, after, window, StandardAction::None},
      {{"F6", 0}, false, before, window, StandardAction::MoveFocusToBar},
      {{"F6", 0}, false, after, window, StandardAction::None},
      {{"Escape", 0}, false, before, window, StandardAction::None},
  };
  for (const Case& c : cases) {
    // Names the key and its modifiers only. The two Control+Q rows therefore print the same trace
    // and have to be told apart by the expected action.
    SCOPED_TRACE(c.stroke.key + " " + std::to_string(c.stroke.modifiers));
    const platform::Shortcut* found =
        platform::shortcutPressedBy(bar, c.stroke, c.timing, c.scope, c.shiftTyped);
    // No shortcut and a shortcut whose action is None both read as None here, so this comparison
    // does not tell the two apart.
    EXPECT_EQ(found ? found->action : StandardAction::None, c.expected);
  }
  // Escape on a bar is the bar's, before the page.
  const platform::Shortcut* escape = platform::shortcutPressedBy(
      bar, {"Escape", 0}, ShortcutTiming::BeforePage, ShortcutScope::PageBar);
  // The table's last row asks for the same key at the same timing in the Window scope and expects
  // nothing, so the scope alone makes the difference.
  ASSERT_NE(escape, nullptr);
  // Every menu item with a key equivalent has its shortcut; each action has one.
  for (const auto& menu : bar.menus) {
    for (const auto& item : menu.items) {
      // Separators and items such as Show All have no key equivalent, so they need no shortcut.
      if (item.keyEquivalent.empty()) continue;
      const platform::Shortcut* shortcut = platform::shortcutFor(bar, item.action);
      // Holds for the editing items too: Undo shows "z", so it must have an entry with keys,
      // although the table above finds nothing for Control+Z at either timing.
      EXPECT_TRUE(shortcut && !shortcut->keys.empty()) << item.title;
    }
  }
  for (size_t i = 0; i < bar.shortcuts.size(); ++i) {
    // Starting at i + 1 compares each pair once and no entry with itself: three entries give 0-1,
    // 0-2 and 1-2.
    for (size_t j = i + 1; j < bar.shortcuts.size(); ++j) {
      // Entries without an action may repeat.
      if (bar.shortcuts[i].action == StandardAction::None) continue;
      EXPECT_NE(bar.shortcuts[i].action, bar.shortcuts[j].action) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace qb::app
