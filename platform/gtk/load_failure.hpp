// What WebKitGTK says about a failed main-frame load, as the core's LoadFailure.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/core/backend.hpp"

namespace platform::gtk {

// A network failure: the error's domain, code and message as the engine gave them.
LoadFailure failure_of(const std::string& uri, const GError* error);
// A certificate the engine did not accept: the flags it gave, by name.
LoadFailure tls_failure_of(const std::string& uri, GTlsCertificateFlags errors);
// One initialization script for top-level documents, at document start.
void add_main_frame_script(WebKitUserContentManager* scripts, const std::string& source);

}  // namespace platform::gtk
