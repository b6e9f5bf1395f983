/*
 * Builds the find bar's widgets and turns their signals into calls on the view's WebKit find
 * controller. Typing, Enter and the buttons lead to search(), findNext() or findPrevious(); the
 * two stepping calls fall back to open() when the bar is closed and to search() when the entry's
 * text is not what was last searched. The controller reports the number of matches later, through
 * onCountedMatches, which puts it beside the entry. The open_ flag ties these together: signals
 * that arrive after close() start no search and change no count.
 */
#include "platform/gtk/gtk_find_bar.h"

#include "platform/glib/callback_guard.h"

namespace qb::platform::gtk {

namespace {

// Counting and searching are separate WebKit calls; both take these options and the same limit, so
// the number shown fits the matches highlighted.
constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Matches highlighted and counted at most; WebKit reports more as G_MAXUINT.
constexpr guint kMostMatches = kFindMatchLimit;

void setAccessibleName(GtkWidget* widget, const char* name) {
  gtk_widget_set_tooltip_text(widget, name);
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

// A click leaves the keyboard focus where it was, so a person can press a button and go on typing
// in the entry. The icon has no text, hence the accessible name.
GtkWidget* iconButton(const char* icon, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_focus_on_click(button, FALSE);
  setAccessibleName(button, name);
  return button;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view, CountText countText)
    : countText_(std::move(countText)), view_(glib::GRef<WebKitWebView>::share(view)) {
  // Borrowed from the view; the reference held in view_ keeps it valid for as long as the bar
  // lives.
  finder_ = webkit_web_view_get_find_controller(view_);

  // A search bar takes the theme's look for one, light or dark.
  bar_ = glib::GRef<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_search_bar_new())));
  // Keeps a gtk_widget_show_all on the window from revealing the closed bar. It would also stop
  // such a call on the bar itself, so the row inside is shown separately below.
  gtk_widget_set_no_show_all(bar_, TRUE);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  entry_ = gtk_search_entry_new();
  setAccessibleName(entry_, "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 28);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(buttons), GTK_STYLE_CLASS_LINKED);
  GtkWidget* previous = iconButton("go-up-symbolic", "Previous match");
  GtkWidget* next = iconButton("go-down-symbolic", "Next match");
  gtk_container_add(GTK_CONTAINER(buttons), previous);
  gtk_container_add(GTK_CONTAINER(buttons), next);
  count_ = gtk_label_new("");
  gtk_style_context_add_class(gtk_widget_get_style_context(count_), GTK_STYLE_CLASS_DIM_LABEL);
  GtkWidget* close = iconButton("window-close-symbolic", "Close find bar");
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), buttons, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), count_, FALSE, FALSE, 6);
  gtk_box_pack_end(GTK_BOX(row), close, FALSE, FALSE, 0);
  gtk_widget_set_hexpand(row, TRUE);
  gtk_container_add(GTK_CONTAINER(bar_.get()), row);
  gtk_widget_show_all(row);
  // The count describes the entry.
  AtkObject* entryAccessible = gtk_widget_get_accessible(entry_);
  AtkObject* countAccessible = gtk_widget_get_accessible(count_);
  atk_object_add_relationship(entryAccessible, ATK_RELATION_DESCRIBED_BY, countAccessible);
  atk_object_add_relationship(countAccessible, ATK_RELATION_DESCRIPTION_FOR, entryAccessible);

  // GtkSearchEntry sends this a short moment after the last keystroke, so the entry can briefly
  // hold text that has not been searched yet.
  g_signal_connect(entry_, "search-changed", G_CALLBACK(onSearchChanged), this);
  g_signal_connect(entry_, "activate", G_CALLBACK(onActivate), this);
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(onEntryKey), this);
  // The swapped connection passes the data first, so the handler needs only the FindBar.
  // GtkSearchEntry binds this signal to Ctrl+G, previous-match to Ctrl+Shift+G and stop-search to
  // Escape.
  g_signal_connect_swapped(entry_, "next-match", G_CALLBACK(+[](FindBar* self) {
                             glib::invokeGuarded("find next", [&] { self->findNext(); });
                           }),
                           this);
  g_signal_connect_swapped(entry_, "previous-match", G_CALLBACK(+[](FindBar* self) {
                             glib::invokeGuarded("find previous", [&] { self->findPrevious(); });
                           }),
                           this);
  g_signal_connect_swapped(entry_, "stop-search", G_CALLBACK(+[](FindBar* self) {
                             glib::invokeGuarded("close find bar", [&] { self->close(); });
                           }),
                           this);
  g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](FindBar* self) {
                             glib::invokeGuarded("find previous", [&] { self->findPrevious(); });
                           }),
                           this);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* self) {
                             glib::invokeGuarded("find next", [&] { self->findNext(); });
                           }),
                           this);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](FindBar* self) {
                             glib::invokeGuarded("close find bar", [&] { self->close(); });
                           }),
                           this);
  g_signal_connect(finder_, "counted-matches", G_CALLBACK(onCountedMatches), this);
}

FindBar::~FindBar() {
  // The controller belongs to the view, which can outlive this object, so a count still on its way
  // must find no handler. The entry is disconnected before its destruction below can call back.
  g_signal_handlers_disconnect_by_data(finder_, this);
  g_signal_handlers_disconnect_by_data(entry_, this);
  // The buttons' handlers go with the widgets.
  gtk_widget_destroy(bar_);
}

// On a bar already open this only takes the focus, selects the text and searches again. The bar is
// shown first because a hidden entry cannot take the keyboard focus.
void FindBar::open() {
  if (!open_) {
    open_ = true;
    gtk_widget_show(bar_);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), TRUE);
  }
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  // Highlights again what the last search found.
  search();
}

void FindBar::close() {
  if (!open_) return;
  // Cleared before the rest, so that a delayed search-changed or a late count finds the bar closed
  // and does nothing.
  open_ = false;
  webkit_find_controller_search_finish(finder_);
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), FALSE);
  gtk_widget_hide(bar_);
  // The page keeps its own focused element while the view is without focus: giving the view
  // the focus again gives it back to that element.
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void FindBar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // An emptied entry removes the highlights and the old count instead of searching.
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder_);
    showCount("");
    return;
  }
  webkit_find_controller_count_matches(finder_, text, kFindOptions, kMostMatches);
  webkit_find_controller_search(finder_, text, kFindOptions, kMostMatches);
}

void FindBar::findNext() {
  if (!open_) {
    open();
    return;
  }
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  if (!text || !*text) return;
  // Another text than the last search's starts a search of its own.
  const char* searched = webkit_find_controller_get_search_text(finder_);
  // Covers Enter pressed before search-changed arrives: with "foo" searched and "food" in the
  // entry, stepping would still move through the matches of "foo".
  if (!searched || g_strcmp0(searched, text) != 0) {
    search();
    return;
  }
  webkit_find_controller_search_next(finder_);
}

void FindBar::findPrevious() {
  if (!open_) {
    open();
    return;
  }
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  if (!text || !*text) return;
  const char* searched = webkit_find_controller_get_search_text(finder_);
  // The options hold no backwards flag, so a new text is searched forward here too; only a later
  // call steps back.
  if (!searched || g_strcmp0(searched, text) != 0) {
    search();
    return;
  }
  webkit_find_controller_search_previous(finder_);
}

void FindBar::showCount(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(count_), text.c_str());
  atk_object_set_description(gtk_widget_get_accessible(entry_), text.c_str());
}

void FindBar::onSearchChanged(GtkSearchEntry*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  glib::invokeGuarded("find", [&] {
    if (self->open_) self->search();
  });
}

void FindBar::onActivate(GtkEntry*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  glib::invokeGuarded("find next", [&] { self->findNext(); });
}

// Shift+Enter goes to the previous match. Returning TRUE keeps the key from the entry, whose
// activate signal would go to the next one; plain Enter passes through to onActivate.
gboolean FindBar::onEntryKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
               event->keyval == GDK_KEY_ISO_Enter;
  if (!enter || !(event->state & GDK_SHIFT_MASK)) return FALSE;
  glib::invokeGuarded("find previous", [&] { self->findPrevious(); });
  return TRUE;
}

void FindBar::onCountedMatches(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  glib::invokeGuarded("counted matches", [&] {
    const char* text = gtk_entry_get_text(GTK_ENTRY(self->entry_));
    // The answer comes asynchronously: by now the bar may be closed or the entry emptied, and a
    // count would then describe nothing.
    if (!self->open_ || !text || !*text || !self->countText_) return;
    std::optional<unsigned> matches;
    // A count equal to the limit is still given as a number; G_MAXUINT is above it and leaves
    // matches empty, which countText_ words as more than the limit.
    if (count <= kMostMatches) matches = count;
    self->showCount(self->countText_(matches));
  });
}

}  // namespace qb::platform::gtk
