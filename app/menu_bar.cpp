/*
 * Builds two separate tables that meet only in StandardAction: the menus with their titles and key
 * equivalents, and the list of keystrokes with the moment and scope in which each applies.
 * makeMenuBar fills both into one MenuBar and returns it by value, keeping no state between calls.
 * Neither table is derived from the other, so a changed key has to be changed in both. Some
 * actions stand in one table alone: About has no keystroke, and ShowInspector has no menu item.
 */
#include "app/menu_bar.h"

namespace qb::app {

namespace {

using platform::KeyStroke;
using platform::MenuItem;
using platform::Shortcut;
using platform::ShortcutScope;
using platform::ShortcutTiming;
using platform::StandardAction;

// An item without a key equivalent leaves key empty, and a mask of 0 means that no modifiers were
// spelled out, as for Hide with plain "h".
MenuItem item(std::string title, StandardAction action, std::string key = {}, unsigned mask = 0) {
  return MenuItem{std::move(title), action, std::move(key), mask};
}

// A divider has no type of its own: it is a MenuItem with every member left at its default.
MenuItem separator() {
  return MenuItem{};
}

// These masks belong to the keystrokes of the shortcut table; menu items take the kModifier
// constants instead, and the two sets must not be mixed.
constexpr unsigned kCtrl = platform::kKeyControl;
constexpr unsigned kShift = platform::kKeyShift;
constexpr unsigned kAlt = platform::kKeyAlt;

// Several keystrokes may lead to one action. The scope is fixed to Window here, which is why the
// Escape entry, bound to PageBar, is written out as a Shortcut instead.
Shortcut shortcut(StandardAction action, std::vector<KeyStroke> keys,
                  ShortcutTiming timing = ShortcutTiming::AfterPage) {
  return Shortcut{action, std::move(keys), timing, ShortcutScope::Window};
}

// The keys on this desktop. Command is Ctrl and Option is Alt; full screen takes F11 as everywhere
// here, so that Ctrl+F stays find's.
std::vector<Shortcut> desktopShortcuts() {
  // Shift is named in the mask and the letter stays lower case: Redo is "z" with Ctrl and Shift
  // here, but "Z" in the menu. Actual Size lists both KP_0 and KP_Insert because the keypad's 0
  // key reports one or the other depending on Num Lock.
  return {
      shortcut(StandardAction::Hide, {{"h", kCtrl}}),
      shortcut(StandardAction::HideOtherApplications, {{"h", kCtrl | kAlt}}),
      // No page can keep a person in.
      shortcut(StandardAction::Terminate, {{"q", kCtrl}}, ShortcutTiming::BeforePage),
      shortcut(StandardAction::Undo, {{"z", kCtrl}}, ShortcutTiming::PagesOwn),
      shortcut(StandardAction::Redo, {{"z", kCtrl | kShift}}, ShortcutTiming::PagesOwn),
      shortcut(StandardAction::Cut, {{"x", kCtrl}}, ShortcutTiming::PagesOwn),
      shortcut(StandardAction::Copy, {{"c", kCtrl}}, ShortcutTiming::PagesOwn),
      shortcut(StandardAction::Paste, {{"v", kCtrl}}, ShortcutTiming::PagesOwn),
      shortcut(StandardAction::SelectAll, {{"a", kCtrl}}, ShortcutTiming::PagesOwn),
      shortcut(StandardAction::Find, {{"f", kCtrl}}),
      shortcut(StandardAction::FindNext, {{"g", kCtrl}}),
      shortcut(StandardAction::FindPrevious, {{"g", kCtrl | kShift}}),
      shortcut(StandardAction::ActualSize, {{"0", kCtrl}, {"KP_0", kCtrl}, {"KP_Insert", kCtrl}}),
      // Ctrl+plus wherever plus is: its own key, the key it shares with equal, the keypad's.
      shortcut(StandardAction::ZoomIn, {{"plus", kCtrl}, {"equal", kCtrl}, {"KP_Add", kCtrl}}),
      shortcut(StandardAction::ZoomOut, {{"minus", kCtrl}, {"KP_Subtract", kCtrl}}),
      shortcut(StandardAction::PerformMiniaturize, {{"m", kCtrl}}),
      shortcut(StandardAction::ToggleFullScreen, {{"F11", 0}}),
      shortcut(StandardAction::PerformClose, {{"w", kCtrl}}, ShortcutTiming::BeforePage),
      // Before the page: a stuck page never answers its keys, and its bar must still be reached.
      shortcut(StandardAction::MoveFocusToBar, {{"F6", 0}}, ShortcutTiming::BeforePage),
      Shortcut{StandardAction::None,
               {{"Escape", 0}},
               ShortcutTiming::BeforePage,
               ShortcutScope::PageBar},
      shortcut(StandardAction::ShowInspector, {{"i", kCtrl | kShift}, {"F12", 0}}),
  };
}

}  // namespace

platform::MenuBar makeMenuBar() {
  using platform::kModifierCommand;
  using platform::kModifierControl;
  using platform::kModifierOption;

  // Hide and Hide Others share "h", so the second passes a mask, and that mask names Command as
  // well as Option.
  platform::Menu application{
      "quillbay",
      {
          item("About quillbay", StandardAction::OrderFrontStandardAboutPanel),
          separator(),
          item("Hide quillbay", StandardAction::Hide, "h"),
          item("Hide Others", StandardAction::HideOtherApplications, "h",
               kModifierCommand | kModifierOption),
          item("Show All", StandardAction::UnhideAllApplications),
          separator(),
          item("Quit quillbay", StandardAction::Terminate, "q"),
      }};

  platform::Menu edit{"Edit",
                      {
                          item("Undo", StandardAction::Undo, "z"),
                          // Upper case: Shift as well.
                          item("Redo", StandardAction::Redo, "Z"),
                          separator(),
                          item("Cut", StandardAction::Cut, "x"),
                          item("Copy", StandardAction::Copy, "c"),
                          item("Paste", StandardAction::Paste, "v"),
                          item("Select All", StandardAction::SelectAll, "a"),
                          separator(),
                          // Whatever the page does with the keys, find stays within reach here.
                          item("Find\xE2\x80\xA6", StandardAction::Find, "f"),
                          item("Find Next", StandardAction::FindNext, "g"),
                          item("Find Previous", StandardAction::FindPrevious, "G"),
                      }};

  // The key here is the character itself, "+", while the shortcut table uses key names such as
  // "plus" and "KP_Add".
  platform::Menu view{"View",
                      {
                          item("Actual Size", StandardAction::ActualSize, "0"),
                          item("Zoom In", StandardAction::ZoomIn, "+"),
                          item("Zoom Out", StandardAction::ZoomOut, "-"),
                      }};

  // Enter Full Screen keeps "f" with Command and Control here, though its keystroke in the
  // shortcut table is F11.
  platform::Menu window{"Window",
                        {
                            item("Minimize", StandardAction::PerformMiniaturize, "m"),
                            item("Zoom", StandardAction::PerformZoom),
                            item("Enter Full Screen", StandardAction::ToggleFullScreen, "f",
                                 kModifierCommand | kModifierControl),
                            separator(),
                            item("Close", StandardAction::PerformClose, "w"),
                        }};

  platform::MenuBar bar;
  // The four menus are moved from here, so their locals must not be read afterwards.
  bar.menus = {std::move(application), std::move(edit), std::move(view), std::move(window)};
  // Counts from zero in the order above: application 0, Edit 1, View 2, Window 3. Adding or moving
  // a menu ahead of Window means changing this number too.
  bar.windowsMenuIndex = 3;
  bar.shortcuts = desktopShortcuts();
  return bar;
}

}  // namespace qb::app
