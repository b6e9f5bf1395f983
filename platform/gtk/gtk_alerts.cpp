// Alert dialogs shared by window sheets and application-modal alerts.
#include <string>
#include <vector>

#include "platform/glib/callback_guard.h"
#include "platform/gtk/gtk_internal.h"

namespace qb::platform::gtk {

namespace {

struct KeyEquivalent {
  guint keyval;
  int response;
};

// Gives 0, meaning no shortcut, for an empty string and for anything longer than one byte that
// isn't matched above. A multi-byte UTF-8 character therefore gets none.
guint keyvalFor(const std::string& key) {
  if (key == "\x1b") return GDK_KEY_Escape;
  if (key == "\r" || key == "\n") return GDK_KEY_Return;
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]));
  return 0;
}

// Runs ahead of the dialog's own key handling: TRUE ends the event here, FALSE lets the dialog and
// its focused child have the key.
gboolean onAlertKeyPress(GtkWidget* dialog, GdkEventKey* event, gpointer) {
  auto* keys =
      static_cast<std::vector<KeyEquivalent>*>(g_object_get_data(G_OBJECT(dialog), "qb-keys"));
  if (!keys) return FALSE;
  // Only a bare key: Ctrl+key stays with the dialog's own bindings.
  constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  if (event->state & kModifiers) return FALSE;
  // Both sides are lowered, so a button with the key "d" also answers to Shift+D or with Caps Lock
  // on.
  guint pressed = gdk_keyval_to_lower(event->keyval);
  if (pressed == GDK_KEY_KP_Enter) pressed = GDK_KEY_Return;
  for (const auto& key : *keys) {
    if (gdk_keyval_to_lower(key.keyval) == pressed) {
      gtk_dialog_response(GTK_DIALOG(dialog), key.response);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Returns the dialog without showing it. Either out pointer may be null; otherwise it receives its
// widget, or null when the alert asks for none. Both widgets belong to the dialog, so read them
// before it is destroyed.
GtkWidget* buildAlertDialog(GtkWindow* parent, const AlertSpec& alert, GtkWidget** entryOut,
                            GtkWidget** checkBoxOut) {
  // The texts are passed through "%s" so that a percent sign in them isn't read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                             GTK_BUTTONS_NONE, "%s", alert.messageText.c_str());
  if (!alert.informativeText.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             alert.informativeText.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

  auto* keys = new std::vector<KeyEquivalent>();
  GtkWidget* first = nullptr;
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    // Responses follow the button order: the third button answers kAlertFirstButtonReturn + 2.
    // alertResponse() counts on this.
    int response = kAlertFirstButtonReturn + static_cast<int>(i);
    GtkWidget* button =
        gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].title.c_str(), response);
    if (!first) first = button;
    if (guint keyval = keyvalFor(alert.buttons[i].keyEquivalent)) {
      keys->push_back({keyval, response});
    }
  }
  // The dialog owns the list from here and deletes it when it goes.
  g_object_set_data_full(G_OBJECT(dialog), "qb-keys", keys, [](gpointer data) {
    delete static_cast<std::vector<KeyEquivalent>*>(data);
  });
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(onAlertKeyPress), nullptr);
  if (first) gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAlertFirstButtonReturn);

  GtkWidget* entry = nullptr;
  if (alert.accessoryText) {
    entry = gtk_entry_new();
    gtk_widget_set_size_request(entry, 300, 24);
    gtk_entry_set_text(GTK_ENTRY(entry), alert.accessoryText->c_str());
    // Return typed in the field answers with the default response, the first button's.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_end(GTK_BOX(area), entry, FALSE, FALSE, 0);
    gtk_widget_show(entry);
    gtk_widget_grab_focus(entry);
  } else if (first) {
    gtk_widget_grab_focus(first);
  }
  if (entryOut) *entryOut = entry;
  GtkWidget* checkBox = nullptr;
  if (alert.checkBoxText) {
    checkBox = gtk_check_button_new_with_label(alert.checkBoxText->c_str());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_end(GTK_BOX(area), checkBox, FALSE, FALSE, 0);
    gtk_widget_show(checkBox);
  }
  if (checkBoxOut) *checkBoxOut = checkBox;
  return dialog;
}

// Lets through only responses that belong to a button: with two buttons, kAlertFirstButtonReturn
// and the value after it. Whatever lies outside that range counts as dismissed.
int alertResponse(int gtkResponse, size_t buttonCount) {
  if (gtkResponse >= kAlertFirstButtonReturn &&
      gtkResponse < kAlertFirstButtonReturn + static_cast<int>(buttonCount)) {
    return gtkResponse;
  }
  return kAlertDismissed;
}

}  // namespace qb::platform::gtk
