// The native question for media access: a modal message dialog on the window.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/gtk_backend.hpp"

namespace platform::gtk {

// A prompt whose dialogs belong to `parent` (may be null). Allow and Deny are
// answers; closing the dialog, or its window going, is a dismissal.
MediaPrompt dialog_prompt(GtkWindow* parent);

// The dialog's question from the platform's table of dialog texts, e.g.
// "https://app.example にマイクの使用を許可しますか？".
std::string media_question(const MediaAccessRequest& request);

}  // namespace platform::gtk
