#include "platform/gtk/gtk_page_bar.h"

#include "platform/glib/callback_guard.h"

namespace qb::platform::gtk {

namespace {

// GtkInfoBar presses its cancel button on Escape; the other buttons answer with their index.
gint responseFor(const AlertButton& button, size_t index) {
  return button.keyEquivalent == "\x1b" ? GTK_RESPONSE_CANCEL : static_cast<gint>(index);
}

// GtkInfoBar's close button is an icon without a name of its own; it is the bar's one button
// without a label, among its inner children.
void nameCloseButton(GtkWidget* widget, gpointer) {
  if (GTK_IS_BUTTON(widget) && !gtk_button_get_label(GTK_BUTTON(widget))) {
    atk_object_set_name(gtk_widget_get_accessible(widget), "Close");
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), nameCloseButton, nullptr);
  }
}

}  // namespace

GtkPageBar::~GtkPageBar() {
  hide();
}

void GtkPageBar::show(const PageBarContent& content, std::function<void(size_t)> pressed) {
  hide();
  if (!box_) return;
  content_ = content;
  pressed_ = std::move(pressed);
  bar_ = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_WARNING);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar_), content.closable);
  GtkWidget* label = gtk_label_new(content.message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label);
  for (size_t i = 0; i < content.buttons.size(); ++i) {
    gtk_info_bar_add_button(GTK_INFO_BAR(bar_), content.buttons[i].title.c_str(),
                            responseFor(content.buttons[i], i));
  }
  // An alert, named by its sentence: a screen reader announces it when it appears. Its buttons
  // are named by their titles.
  AtkObject* accessible = gtk_widget_get_accessible(bar_);
  atk_object_set_role(accessible, ATK_ROLE_ALERT);
  atk_object_set_name(accessible, content.message.c_str());
  if (content.closable) nameCloseButton(bar_, nullptr);
  g_signal_connect(bar_, "response", G_CALLBACK(onResponse), this);
  gtk_box_pack_start(GTK_BOX(box_), bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box_), bar_, position_);
  gtk_widget_show_all(bar_);
}

void GtkPageBar::hide() {
  if (!bar_) return;
  GtkWidget* bar = bar_;
  bar_ = nullptr;
  pressed_ = nullptr;
  g_signal_handlers_disconnect_by_data(bar, this);
  gtk_widget_destroy(bar);
}

bool GtkPageBar::pressEscape() {
  if (!bar_) return false;
  for (size_t i = 0; i < content_.buttons.size(); ++i) {
    if (content_.buttons[i].keyEquivalent == "\x1b") {
      gtk_info_bar_response(GTK_INFO_BAR(bar_), responseFor(content_.buttons[i], i));
      return true;
    }
  }
  return false;
}

void GtkPageBar::onResponse(GtkInfoBar*, gint response, gpointer data) {
  auto* self = static_cast<GtkPageBar*>(data);
  glib::invokeGuarded("page bar", [&] {
    const size_t count = self->content_.buttons.size();
    size_t index = count + 1;
    for (size_t i = 0; i < count; ++i) {
      if (responseFor(self->content_.buttons[i], i) == response) index = i;
    }
    // The close button, and Escape on a bar whose close is its way out.
    if (index > count && self->content_.closable &&
        (response == GTK_RESPONSE_CLOSE || response == GTK_RESPONSE_CANCEL))
      index = count;
    if (index > count || !self->pressed_) return;
    // The answer may hide or replace the bar, which frees what `pressed_` holds.
    auto pressed = self->pressed_;
    pressed(index);
  });
}

}  // namespace qb::platform::gtk
