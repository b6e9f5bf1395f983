/*
 * Pins the complete menu bar returned by makeMenuBar. The test passes each menu with its expected
 * rows to expectMenu, which compares them by position, so a moved, missing or extra item fails.
 */
#include "app/menu_bar.h"

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using platform::StandardAction;

// The expected values of one menu item. An empty title also demands that the item's isSeparator is
// true.
struct Row {
  std::string title;  // empty: a separator
  StandardAction action;
  std::string key;
  unsigned mask;
};

void expectMenu(const platform::Menu& menu, const std::string& title,
                const std::vector<Row>& rows) {
  EXPECT_EQ(menu.title, title);
  // Must stop here on a mismatch, because the loop indexes both lists with one counter. ASSERT_EQ
  // returns from this helper only, so the test still goes on to the next menu.
  ASSERT_EQ(menu.items.size(), rows.size()) << title;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& item = menu.items[i];
    SCOPED_TRACE(title + " row " + std::to_string(i + 1));
    EXPECT_EQ(item.title, rows[i].title);
    EXPECT_EQ(item.action, rows[i].action);
    EXPECT_EQ(item.isSeparator(), rows[i].title.empty());
    EXPECT_EQ(item.keyEquivalent, rows[i].key);
    EXPECT_EQ(item.modifierMask, rows[i].mask);
  }
}

TEST(MenuBar, HasTheThreeMenusWithTheirItemsShortcutsAndSeparatorsInOrder) {
  platform::MenuBar bar = makeMenuBar();
  ASSERT_EQ(bar.menus.size(), 3u);
  // Counted from zero: 2 is the "Window" menu, the last one compared below.
  EXPECT_EQ(bar.windowsMenuIndex, 2);
  const Row separator{"", StandardAction::None, "", 0};
  // "Hide quillbay" and "Hide Others" share the key "h"; only the mask, 0 against 0x180000, tells
  // them apart.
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
  // Undo and Redo both have mask 0 and differ in the case of their key, "z" against "Z", so the
  // keys must be compared with case.
  expectMenu(bar.menus[1], "Edit",
             {
                 {"Undo", StandardAction::Undo, "z", 0},
                 {"Redo", StandardAction::Redo, "Z", 0},
                 separator,
                 {"Cut", StandardAction::Cut, "x", 0},
                 {"Copy", StandardAction::Copy, "c", 0},
                 {"Paste", StandardAction::Paste, "v", 0},
                 {"Select All", StandardAction::SelectAll, "a", 0},
             });
  expectMenu(bar.menus[2], "Window",
             {
                 {"Minimize", StandardAction::PerformMiniaturize, "m", 0},
                 {"Zoom", StandardAction::PerformZoom, "", 0},
                 {"Enter Full Screen", StandardAction::ToggleFullScreen, "f", 0x140000},
                 separator,
                 {"Close", StandardAction::PerformClose, "w", 0},
             });
}

}  // namespace
}  // namespace qb::app
