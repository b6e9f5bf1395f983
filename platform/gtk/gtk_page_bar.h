// The bar above the page (Window::showPageBar): a GtkInfoBar in the theme's warning colours, so
// it follows the light and dark appearance. It is a widget of its own between the menu bar and
// whatever the window shows below it (a find bar, the page), made afresh for each bar.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "platform/platform.h"

namespace qb::platform::gtk {

class GtkPageBar {
 public:
  GtkPageBar() = default;
  // Hidden (hide) before its box is destroyed.
  ~GtkPageBar();
  GtkPageBar(const GtkPageBar&) = delete;
  GtkPageBar& operator=(const GtkPageBar&) = delete;

  // The bar goes into `box` (vertical) at `position` when shown.
  void placeIn(GtkWidget* box, int position) {
    box_ = box;
    position_ = position;
  }
  void show(const PageBarContent& content, std::function<void(size_t)> pressed);
  void hide();
  bool isShown() const { return bar_ != nullptr; }
  GtkWidget* widget() const { return bar_; }
  // Escape on the bar: presses its button whose key equivalent is "\x1b". False when it has none.
  bool pressEscape();

 private:
  static void onResponse(GtkInfoBar*, gint response, gpointer self);

  GtkWidget* box_ = nullptr;
  int position_ = 0;
  GtkWidget* bar_ = nullptr;  // owned by box_ while shown
  PageBarContent content_;
  std::function<void(size_t)> pressed_;
};

}  // namespace qb::platform::gtk
