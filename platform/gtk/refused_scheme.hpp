// The scheme a refused main-frame request is pointed to by the web process: every
// request of it fails at once with an error of our own, which the window takes
// for the refusal it is (no error page, the previous page stays).
#pragma once

#include <webkit2/webkit2.h>

namespace platform::gtk {

void register_refused_scheme(WebKitWebContext* context);

// Whether a failed load is one of ours: our error, or (when the engine gives up
// on such a request before the scheme is asked) any failure of its URI.
bool is_refusal(const char* failing_uri, const GError* error);

}  // namespace platform::gtk
