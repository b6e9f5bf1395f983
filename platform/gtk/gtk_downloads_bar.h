// The downloads bar at the bottom edge of the window (Window::showDownloadsBar): a row per
// running summary or ended download, in the theme's own colours, below the page, so that the
// page's view shrinks by its height and is never covered.
#pragma once

#include <functional>
#include <vector>

#include <gtk/gtk.h>

#include "platform/platform.h"

namespace qb::platform::gtk {

class GtkDownloadsBar {
 public:
  GtkDownloadsBar() = default;
  ~GtkDownloadsBar();
  GtkDownloadsBar(const GtkDownloadsBar&) = delete;
  GtkDownloadsBar& operator=(const GtkDownloadsBar&) = delete;

  // The bar goes at the end of `box` (vertical), in `window`, when shown.
  void placeIn(GtkWidget* window, GtkWidget* box) {
    window_ = window;
    box_ = box;
  }
  void show(const DownloadsBarContent& content,
            std::function<void(const DownloadsBarEvent&)> event);
  void hide();
  GtkWidget* widget() const { return bar_; }
  // Whether the keyboard focus is on the bar.
  bool hasFocus() const;
  void pressEscape() { report({DownloadsBarEvent::Kind::Escape}); }

 private:
  void build();
  void update();
  void report(const DownloadsBarEvent& event);
  void heldChanged();
  static gboolean onCrossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static void onSetFocus(GtkWindow*, GtkWidget* focus, gpointer self);
  static gboolean onPulse(gpointer self);

  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* bar_ = nullptr;  // an event box, owned by box_ while shown
  DownloadsBarContent content_;
  std::function<void(const DownloadsBarEvent&)> event_;
  struct RowWidgets {
    GtkWidget* progress = nullptr;
    GtkWidget* sizes = nullptr;
  };
  std::vector<RowWidgets> rows_;
  bool pointerInside_ = false;
  bool focusInside_ = false;
  bool held_ = false;
  gulong setFocusHandler_ = 0;
  guint pulse_ = 0;  // animates an unknown whole while it runs
};

}  // namespace qb::platform::gtk
