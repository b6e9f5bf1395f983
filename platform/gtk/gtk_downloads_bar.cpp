/*
 * Shows download rows at the end of the window's box and reports what the person does there.
 * show() either refreshes the widgets in place through update(), when the new content has the same
 * shape, or takes the bar down with hide() and builds it again. Clicks, and the pointer or focus
 * coming and going, end in report(), which calls the callback given last. rows_ runs parallel to
 * content_.rows, which update() and the pulse timer rely on. placeIn() has to come first, since
 * without a box nothing is built.
 */
#include "platform/gtk/gtk_downloads_bar.h"

#include "platform/glib/callback_guard.h"

namespace qb::platform::gtk {

namespace {

// Rows are the same when only their sizes and progress differ: those change in place, so a
// screen reader's place on the bar and the focus stay.
bool sameShape(const DownloadsBarContent& a, const DownloadsBarContent& b) {
  if (a.rows.size() != b.rows.size() || a.ended != b.ended) return false;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    const auto& x = a.rows[i];
    const auto& y = b.rows[i];
    // Progress moving from 0.4 to 0.5 keeps the shape; progress that becomes known, or stops being
    // known, forces a rebuild.
    if (x.text != y.text || x.running != y.running || x.buttons != y.buttons ||
        x.closable != y.closable || x.progress.has_value() != y.progress.has_value())
      return false;
  }
  return true;
}

// The data of one button's click handler, freed with the signal's closure. It doesn't own the bar,
// which destroys its buttons in hide() before it goes itself.
struct Press {
  GtkDownloadsBar* bar;
  DownloadsBarEvent event;
};

}  // namespace

// The timer and the signal handlers hold a plain pointer to this object, so they must go with it.
GtkDownloadsBar::~GtkDownloadsBar() {
  hide();
}

void GtkDownloadsBar::show(const DownloadsBarContent& content,
                           std::function<void(const DownloadsBarEvent&)> event) {
  // Replaced before the shapes are compared, so a refresh in place also switches to the new
  // callback.
  event_ = std::move(event);
  if (bar_ && sameShape(content_, content)) {
    content_ = content;
    update();
    return;
  }
  // Asked before hide(), which destroys the widget that has the focus.
  const bool hadFocus = hasFocus();
  hide();
  content_ = content;
  build();
  // The focus stays on the bar when it is rebuilt (a download ended while the person was on it).
  if (hadFocus && bar_) gtk_widget_child_focus(bar_, GTK_DIR_TAB_FORWARD);
}

void GtkDownloadsBar::build() {
  if (!box_) return;
  bar_ = gtk_event_box_new();
  gtk_widget_add_events(bar_, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(bar_), outer);
  gtk_box_pack_start(GTK_BOX(outer), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                     0);
  GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(lines), 6);
  gtk_box_pack_start(GTK_BOX(outer), lines, FALSE, FALSE, 0);
  rows_.clear();
  for (size_t r = 0; r < content_.rows.size(); ++r) {
    const auto& row = content_.rows[r];
    RowWidgets widgets;
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* label = gtk_label_new(row.text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // The label takes the spare width only in an ended row; in a running one the progress bar
    // takes it.
    gtk_box_pack_start(GTK_BOX(line), label, !row.running, TRUE, 0);
    if (row.running) {
      widgets.progress = gtk_progress_bar_new();
      gtk_widget_set_valign(widgets.progress, GTK_ALIGN_CENTER);
      gtk_widget_set_hexpand(widgets.progress, TRUE);
      atk_object_set_name(gtk_widget_get_accessible(widgets.progress), "Download progress");
      gtk_box_pack_start(GTK_BOX(line), widgets.progress, TRUE, TRUE, 0);
      widgets.sizes = gtk_label_new(row.sizes.c_str());
      gtk_box_pack_start(GTK_BOX(line), widgets.sizes, FALSE, FALSE, 0);
    }
    for (size_t b = 0; b < row.buttons.size(); ++b) {
      GtkWidget* button = gtk_button_new_with_label(row.buttons[b].title.c_str());
      // Row and button are named by index. The handlers can outlast a refresh in place because
      // sameShape() compares the row count and the buttons.
      auto* press = new Press{this, {DownloadsBarEvent::Kind::Pressed, r, b}};
      g_signal_connect_data(
          button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            // GLib holds the closure while it runs, so this data survives even when the answer
            // destroys the button.
            auto* p = static_cast<Press*>(data);
            glib::invokeGuarded("downloads bar", [&] { p->bar->report(p->event); });
          }),
          press, [](gpointer data, GClosure*) { delete static_cast<Press*>(data); },
          GConnectFlags(0));
      gtk_box_pack_start(GTK_BOX(line), button, FALSE, FALSE, 0);
    }
    if (row.closable) {
      GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
      gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
      atk_object_set_name(gtk_widget_get_accessible(close), "Close");
      gtk_widget_set_tooltip_text(close, "Close");
      auto* press = new Press{this, {DownloadsBarEvent::Kind::Closed, r, 0}};
      g_signal_connect_data(
          close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto* p = static_cast<Press*>(data);
            glib::invokeGuarded("downloads bar", [&] { p->bar->report(p->event); });
          }),
          press, [](gpointer data, GClosure*) { delete static_cast<Press*>(data); },
          GConnectFlags(0));
      gtk_box_pack_start(GTK_BOX(line), close, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(lines), line, FALSE, FALSE, 0);
    // Ended rows are added too, with null widgets, to keep the indices in step with content_.rows.
    rows_.push_back(widgets);
  }
  // A status while downloads run; an alert, announced when it appears, once one ended.
  AtkObject* accessible = gtk_widget_get_accessible(bar_);
  atk_object_set_role(accessible, content_.ended ? ATK_ROLE_ALERT : ATK_ROLE_STATUSBAR);
  const std::string name =
      content_.rows.empty() ? std::string("Downloads") : content_.rows.back().text;
  atk_object_set_name(accessible, name.c_str());
  g_signal_connect(bar_, "enter-notify-event", G_CALLBACK(onCrossing), this);
  g_signal_connect(bar_, "leave-notify-event", G_CALLBACK(onCrossing), this);
  // Connected after the window's own handler, so that hasFocus() already sees the new focus
  // widget.
  if (window_ && !setFocusHandler_) {
    setFocusHandler_ = g_signal_connect_after(window_, "set-focus", G_CALLBACK(onSetFocus), this);
  }
  gtk_box_pack_end(GTK_BOX(box_), bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
  update();
}

// Needs content_ and rows_ of the same shape. Besides the texts and fractions it sees to the
// timer, which runs only while some running row has no known progress.
void GtkDownloadsBar::update() {
  bool pulsing = false;
  for (size_t r = 0; r < content_.rows.size() && r < rows_.size(); ++r) {
    const auto& row = content_.rows[r];
    if (!row.running) continue;
    gtk_label_set_text(GTK_LABEL(rows_[r].sizes), row.sizes.c_str());
    if (row.progress) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(rows_[r].progress), *row.progress);
    } else {
      pulsing = true;
    }
  }
  if (pulsing && !pulse_) {
    pulse_ = g_timeout_add(100, onPulse, this);
  } else if (!pulsing && pulse_) {
    g_clear_handle_id(&pulse_, g_source_remove);
  }
}

gboolean GtkDownloadsBar::onPulse(gpointer data) {
  auto* self = static_cast<GtkDownloadsBar*>(data);
  for (size_t r = 0; r < self->content_.rows.size() && r < self->rows_.size(); ++r) {
    if (self->content_.rows[r].running && !self->content_.rows[r].progress)
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(self->rows_[r].progress));
  }
  return G_SOURCE_CONTINUE;
}

// Also works with no bar shown. The held state is cleared without a Released event, so whoever
// hides the bar must not wait for one.
void GtkDownloadsBar::hide() {
  g_clear_handle_id(&pulse_, g_source_remove);
  if (setFocusHandler_) {
    g_signal_handler_disconnect(window_, setFocusHandler_);
    setFocusHandler_ = 0;
  }
  rows_.clear();
  pointerInside_ = focusInside_ = held_ = false;
  if (!bar_) return;
  GtkWidget* bar = bar_;
  // Cleared, and the crossing handlers cut, before the destroy, so that signals raised by the
  // destruction find no bar to act on.
  bar_ = nullptr;
  g_signal_handlers_disconnect_by_data(bar, this);
  gtk_widget_destroy(bar);
}

bool GtkDownloadsBar::hasFocus() const {
  if (!bar_ || !window_) return false;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  return focus && (focus == bar_ || gtk_widget_is_ancestor(focus, bar_));
}

void GtkDownloadsBar::report(const DownloadsBarEvent& event) {
  if (!event_) return;
  // The answer may replace or hide the bar, which frees what `event_` holds.
  auto act = event_;
  act(event);
}

// Pointer and focus count together: the pointer entering and then the focus arriving give one
// Held, and Released comes once both have left.
void GtkDownloadsBar::heldChanged() {
  const bool held = pointerInside_ || focusInside_;
  if (held == held_) return;
  // Stored before reporting, because the answer may hide the bar and reset this state.
  held_ = held;
  report({held ? DownloadsBarEvent::Kind::Held : DownloadsBarEvent::Kind::Released});
}

gboolean GtkDownloadsBar::onCrossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* self = static_cast<GtkDownloadsBar*>(data);
  // Moving between the bar's own children is no leaving.
  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  self->pointerInside_ = event->type == GDK_ENTER_NOTIFY;
  glib::invokeGuarded("downloads bar", [&] { self->heldChanged(); });
  return FALSE;
}

void GtkDownloadsBar::onSetFocus(GtkWindow*, GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkDownloadsBar*>(data);
  self->focusInside_ = self->hasFocus();
  glib::invokeGuarded("downloads bar", [&] { self->heldChanged(); });
}

}  // namespace qb::platform::gtk
