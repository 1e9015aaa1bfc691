// The scheme a refused main-frame request is pointed to by the web process: every
// request of it fails at once with an error of our own, which the window takes
// for the refusal it is (no error page, the previous page stays).
#pragma once

#include <webkit2/webkit2.h>

namespace platform::gtk {

void register_refused_scheme(WebKitWebContext* context);

// Whether a failed load is one of ours.
bool is_refusal(const GError* error);

}  // namespace platform::gtk
