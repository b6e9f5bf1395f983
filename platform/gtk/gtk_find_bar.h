// Find in page: a bar above the page with a search entry, previous and next buttons, the match
// count and a close button, driving the view's find controller. Incremental, case-insensitive,
// wrapping, every match highlighted. The count is also the entry's accessible description, so a
// screen reader reads it with the entry and when it changes. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/glib/owned.h"
#include "platform/platform.h"

namespace qb::platform::gtk {

class FindBar {
 public:
  // What the bar says for a count of matches (nothing: more than platform::kFindMatchLimit).
  using CountText = std::function<std::string(std::optional<unsigned> matches)>;
  // The bar for `view` (referenced while the bar lives); hidden until opened. Its widget is the
  // caller's to pack.
  FindBar(WebKitWebView* view, CountText countText);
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
  // The next or the previous match of the entry's text. A closed bar opens with its last text
  // and finds it.
  void findNext();
  void findPrevious();

 private:
  static void onSearchChanged(GtkSearchEntry*, gpointer self);
  static void onActivate(GtkEntry*, gpointer self);
  static gboolean onEntryKey(GtkWidget*, GdkEventKey*, gpointer self);
  static void onCountedMatches(WebKitFindController*, guint count, gpointer self);
  void search();
  void showCount(const std::string& text);

  CountText countText_;
  glib::GRef<WebKitWebView> view_;
  WebKitFindController* finder_ = nullptr;
  glib::GRef<GtkWidget> bar_;  // sunk; destroyed and let go with the FindBar
  GtkWidget* entry_ = nullptr;
  GtkWidget* count_ = nullptr;
  bool open_ = false;
};

}  // namespace qb::platform::gtk
