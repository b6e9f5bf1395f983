// The menu bar and every shortcut of the host's, as data: built by the app at start, rendered
// and listened for by the backend. Items send standard actions to whatever has the focus; the
// controller takes part only through its delegate callbacks (Quit reaches
// applicationShouldTerminate, Close reaches windowShouldClose, the zoom items changePageZoom).
#pragma once

#include <string>
#include <vector>

namespace qb::platform {

enum class StandardAction {
  None,  // a separator
  OrderFrontStandardAboutPanel,
  Hide,
  HideOtherApplications,
  UnhideAllApplications,
  Terminate,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  PerformMiniaturize,
  PerformZoom,
  ToggleFullScreen,
  PerformClose,
  // Find in page: the bar opened (its entry focused), the next or the previous match.
  Find,
  FindNext,
  FindPrevious,
  // The page's zoom (Delegate::changePageZoom).
  ActualSize,
  ZoomIn,
  ZoomOut,
  // Shortcuts of no menu item: the keyboard focus between the page and a bar above it (F6), and
  // the developer tools of the page.
  MoveFocusToBar,
  ShowInspector,
};

// Modifier bits of a key equivalent.
inline constexpr unsigned kModifierControl = 0x40000;
inline constexpr unsigned kModifierOption = 0x80000;
inline constexpr unsigned kModifierCommand = 0x100000;

struct MenuItem {
  std::string title;  // empty for a separator
  StandardAction action = StandardAction::None;
  // One character; an upper-case letter also needs Shift. Empty: no shortcut.
  std::string keyEquivalent;
  // 0: the default modifier (Command); otherwise these bits replace it.
  unsigned modifierMask = 0;
  bool isSeparator() const { return action == StandardAction::None; }
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// A key as pressed on this desktop: a key named as X11 names its symbol ("f", "0", "plus",
// "equal", "KP_Add", "F6", "Escape"; letters in lower case) and the modifiers held with it.
// Shift is part of the stroke only when it is listed: a symbol that takes Shift to type on the
// person's layout (plus on a US keyboard) matches without it.
inline constexpr unsigned kKeyControl = 1;
inline constexpr unsigned kKeyShift = 2;
inline constexpr unsigned kKeyAlt = 4;

struct KeyStroke {
  std::string key;
  unsigned modifiers = 0;
  bool operator==(const KeyStroke&) const = default;
};

// When a shortcut is taken. The page's keys come first, as in a browser: a shortcut AfterPage
// acts only when the page leaves the key unhandled (no preventDefault). BeforePage is for the few
// a page must never be able to take away (Quit, Close, reaching a bar over a stuck page). The
// editing items' keys are the page's own (its editing answers them); menus only show them.
enum class ShortcutTiming { BeforePage, AfterPage, PagesOwn };
// Where a shortcut listens: anywhere in the window, or only while the keyboard focus is in a bar
// above the page (Escape presses the bar's button whose key equivalent is "\x1b").
enum class ShortcutScope { Window, PageBar };

struct Shortcut {
  StandardAction action = StandardAction::None;  // None with the PageBar scope: the bar's Escape
  std::vector<KeyStroke> keys;                   // the first is the one menus show
  ShortcutTiming timing = ShortcutTiming::AfterPage;
  ShortcutScope scope = ShortcutScope::Window;
};

struct MenuBar {
  std::vector<Menu> menus;  // in order; the last one named "Window" is the windows menu
  int windowsMenuIndex = -1;
  // Every shortcut of the host's, the menu items' included: one entry per action.
  std::vector<Shortcut> shortcuts;
};

// The shortcut of `action`, or null.
inline const Shortcut* shortcutFor(const MenuBar& bar, StandardAction action) {
  for (const auto& shortcut : bar.shortcuts) {
    if (shortcut.action == action) return &shortcut;
  }
  return nullptr;
}

// The shortcut that `stroke` presses in `scope` at `timing`, or null. `shiftTyped`: Shift was
// needed to type the key itself, a symbol rather than a letter (the engine says so), so a stroke
// listed without Shift matches too, after every exact match.
inline const Shortcut* shortcutPressedBy(const MenuBar& bar, const KeyStroke& stroke,
                                         ShortcutTiming timing, ShortcutScope scope,
                                         bool shiftTyped = false) {
  auto find = [&](unsigned modifiers) -> const Shortcut* {
    for (const auto& shortcut : bar.shortcuts) {
      if (shortcut.timing != timing || shortcut.scope != scope) continue;
      for (const auto& key : shortcut.keys) {
        if (key.key == stroke.key && key.modifiers == modifiers) return &shortcut;
      }
    }
    return nullptr;
  };
  if (const Shortcut* exact = find(stroke.modifiers)) return exact;
  if (shiftTyped && (stroke.modifiers & kKeyShift)) return find(stroke.modifiers & ~kKeyShift);
  return nullptr;
}

}  // namespace qb::platform
