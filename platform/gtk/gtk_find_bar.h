// Find in page: a bar above the page with a search entry, previous and next buttons, the match
// count and a close button, driving the view's find controller. Incremental, case-insensitive,
// wrapping, every match highlighted. Main thread only.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/glib/owned.h"

namespace qb::platform::gtk {

// The count shown beside the entry: "No matches", "1 match", "N matches".
std::string matchCountText(unsigned count);

class FindBar {
 public:
  // The bar for `view` (referenced while the bar lives); hidden until opened. Its widget is the
  // caller's to pack.
  explicit FindBar(WebKitWebView* view);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  GtkWidget* widget() const { return bar_; }
  bool isOpen() const { return open_; }
  // Shows the bar and puts the focus in its entry with the last text selected.
  void open();
  // Hides the bar, clears the highlights and gives the focus back to the page, whose element
  // that had the focus has it again.
  void close();
  void findNext();
  void findPrevious();

 private:
  static void onSearchChanged(GtkSearchEntry*, gpointer self);
  static void onActivate(GtkEntry*, gpointer self);
  static gboolean onEntryKey(GtkWidget*, GdkEventKey*, gpointer self);
  static void onCountedMatches(WebKitFindController*, guint count, gpointer self);
  void search();
  void showCount(const std::string& text);

  glib::GRef<WebKitWebView> view_;
  WebKitFindController* finder_ = nullptr;
  glib::GRef<GtkWidget> bar_;  // sunk; destroyed and let go with the FindBar
  GtkWidget* entry_ = nullptr;
  GtkWidget* count_ = nullptr;
  bool open_ = false;
};

}  // namespace qb::platform::gtk
