// menu.h's functions, run once: they are the same inline code for every backend. On a bar of
// their own, so that each rule shows apart from the application's menus (tests/app).
#include <gtest/gtest.h>

#include "platform/menu.h"

namespace qb::platform {
namespace {

// Contract: MenuItem::isSeparator
TEST(Menu, AnItemWithoutAnActionIsASeparator) {
  EXPECT_TRUE(MenuItem{}.isSeparator());
  EXPECT_TRUE((MenuItem{"A title", StandardAction::None, "x", 0}).isSeparator());
  EXPECT_FALSE((MenuItem{"Copy", StandardAction::Copy, "c", 0}).isSeparator());
  EXPECT_FALSE((MenuItem{"", StandardAction::Copy, "", 0}).isSeparator());
}

MenuBar barOfShortcuts() {
  MenuBar bar;
  bar.shortcuts = {
      {StandardAction::ZoomIn, {{"plus", kKeyControl}, {"equal", kKeyControl}}},
      {StandardAction::FindNext, {{"g", kKeyControl}}},
      {StandardAction::FindPrevious, {{"g", kKeyControl | kKeyShift}}},
      {StandardAction::Terminate, {{"q", kKeyControl}}, ShortcutTiming::BeforePage},
      {StandardAction::None, {{"Escape", 0}}, ShortcutTiming::BeforePage, ShortcutScope::PageBar},
      // A second entry of an action: shortcutFor gives the first, a stroke presses either.
      {StandardAction::FindNext, {{"F3", 0}}},
  };
  return bar;
}

// Contract: shortcutFor
TEST(Menu, TheShortcutOfAnActionIsItsFirstEntryOrNone) {
  const MenuBar bar = barOfShortcuts();
  const Shortcut* zoom = shortcutFor(bar, StandardAction::ZoomIn);
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->keys.front(), (KeyStroke{"plus", kKeyControl}));
  EXPECT_EQ(shortcutFor(bar, StandardAction::FindNext), &bar.shortcuts[1]);
  EXPECT_EQ(shortcutFor(bar, StandardAction::Copy), nullptr);
  EXPECT_EQ(shortcutFor(MenuBar{}, StandardAction::ZoomIn), nullptr);
}

// Contract: shortcutPressedBy
TEST(Menu, AStrokePressesTheShortcutOfItsKeysTimingAndScope) {
  const MenuBar bar = barOfShortcuts();
  const auto after = ShortcutTiming::AfterPage;
  const auto before = ShortcutTiming::BeforePage;
  const auto window = ShortcutScope::Window;
  const auto pageBar = ShortcutScope::PageBar;
  struct Case {
    KeyStroke stroke;
    ShortcutTiming timing;
    ShortcutScope scope;
    bool shiftTyped;
    const Shortcut* expected;
  };
  const Case cases[] = {
      // Any of its keys, with exactly its modifiers.
      {{"plus", kKeyControl}, after, window, false, &bar.shortcuts[0]},
      {{"equal", kKeyControl}, after, window, false, &bar.shortcuts[0]},
      {{"plus", 0}, after, window, false, nullptr},
      {{"plus", kKeyControl | kKeyAlt}, after, window, false, nullptr},
      // Shift that only typed the symbol is dropped; Shift of the stroke itself is not.
      {{"plus", kKeyControl | kKeyShift}, after, window, true, &bar.shortcuts[0]},
      {{"plus", kKeyControl | kKeyShift}, after, window, false, nullptr},
      // An exact match comes before one without the Shift.
      {{"g", kKeyControl | kKeyShift}, after, window, true, &bar.shortcuts[2]},
      {{"g", kKeyControl}, after, window, true, &bar.shortcuts[1]},
      // Only at its own timing and in its own scope.
      {{"q", kKeyControl}, before, window, false, &bar.shortcuts[3]},
      {{"q", kKeyControl}, after, window, false, nullptr},
      {{"Escape", 0}, before, pageBar, false, &bar.shortcuts[4]},
      {{"Escape", 0}, before, window, false, nullptr},
      {{"q", kKeyControl}, before, pageBar, false, nullptr},
      // A later entry of the same action still listens.
      {{"F3", 0}, after, window, false, &bar.shortcuts[5]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stroke.key + " " + std::to_string(c.stroke.modifiers) +
                 (c.shiftTyped ? " shift typed" : ""));
    EXPECT_EQ(shortcutPressedBy(bar, c.stroke, c.timing, c.scope, c.shiftTyped), c.expected);
  }
}

}  // namespace
}  // namespace qb::platform
