// The menu bar as data: built by the app at start, rendered by the backend. Items send standard
// actions to whatever has the focus; the controller takes part only through its delegate
// callbacks (Quit reaches applicationShouldTerminate, Close reaches windowShouldClose).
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

struct MenuBar {
  std::vector<Menu> menus;  // in order; the last one named "Window" is the windows menu
  int windowsMenuIndex = -1;
};

}  // namespace qb::platform
