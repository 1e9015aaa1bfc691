#include "platform/gtk/media_dialog.hpp"

#include <string>

#include "platform/core/dialog_texts.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

struct Pending {
  MediaAnswer answer;
  bool answered = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = from_data<Pending>(data);
  guarded("the media dialog", [&] {
    if (!pending->answered) {
      pending->answered = true;
      if (response == GTK_RESPONSE_ACCEPT)
        pending->answer(true);
      else if (response == GTK_RESPONSE_REJECT)
        pending->answer(false);
      else
        pending->answer(std::nullopt);
    }
  });
  gtk_widget_destroy(gobject_cast<GtkWidget>(dialog));
}

// A dialog destroyed without an answer (its window closed) counts as dismissed.
void on_gone(gpointer data, GClosure*) {
  std::unique_ptr<Pending> pending(from_data<Pending>(data));
  if (!pending->answered) guarded("the media dialog", [&] { pending->answer(std::nullopt); });
}

}  // namespace

std::string media_question(const MediaAccessRequest& request) {
  return dialog_texts::media_question(request.origin,
                                      {request.microphone, request.camera, request.screen});
}

MediaPrompt dialog_prompt(GtkWindow* parent) {
  return [parent](const MediaAccessRequest& request, MediaAnswer answer) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", media_question(request).c_str());
    auto* as_dialog = gobject_cast<GtkDialog>(dialog);
    const std::string title(dialog_texts::MEDIA_TITLE);
    gtk_window_set_title(gobject_cast<GtkWindow>(dialog), title.c_str());
    // A message dialog names itself after its type ("Question") for assistive
    // tools; they should read the same title as the window's.
    atk_object_set_name(gtk_widget_get_accessible(dialog), title.c_str());
    // Plain labels, no mnemonics: the label is also the button's accessible name.
    gtk_dialog_add_buttons(as_dialog, std::string(dialog_texts::MEDIA_DENY).c_str(),
                           GTK_RESPONSE_REJECT, std::string(dialog_texts::MEDIA_ALLOW).c_str(),
                           GTK_RESPONSE_ACCEPT, static_cast<const char*>(nullptr));
    gtk_dialog_set_default_response(as_dialog, GTK_RESPONSE_REJECT);
    g_signal_connect_data(dialog, "response", as_callback(&on_response),
                          new Pending{std::move(answer), false}, &on_gone,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
  };
}

}  // namespace platform::gtk
