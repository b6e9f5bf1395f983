/*
 * Builds the three menus as plain values, with no callbacks: an entry carries a StandardAction,
 * and whoever renders the bar must map it to behaviour. Two small helpers make the entries, and
 * makeMenuBar moves the finished menus into one bar.
 */
#include "app/menu_bar.h"

namespace qb::app {

namespace {

using platform::MenuItem;
using platform::StandardAction;

// Key and mask default to empty and 0, so an entry such as Zoom carries no shortcut.
MenuItem item(std::string title, StandardAction action, std::string key = {}, unsigned mask = 0) {
  return MenuItem{std::move(title), action, std::move(key), mask};
}

// A default-constructed MenuItem, with nothing set, is what stands for a dividing line.
MenuItem separator() {
  return MenuItem{};
}

}  // namespace

platform::MenuBar makeMenuBar() {
  using platform::kModifierCommand;
  using platform::kModifierControl;
  using platform::kModifierOption;

  // Hide and Hide Others share the key "h"; only the mask tells them apart, and a mask that is
  // given names Command explicitly.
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
                      }};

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
  bar.menus = {std::move(application), std::move(edit), std::move(window)};
  // Zero-based position in the list above: application 0, Edit 1, Window 2. Reordering or
  // inserting menus means changing it too.
  bar.windowsMenuIndex = 2;
  return bar;
}

}  // namespace qb::app
