// WebKit's permission requests as the core's PermissionRequest, and their
// settling. The policy (who may ask, what is remembered) is the core's.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/core/backend.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace platform::gtk {

// What `request` asks for; `origin` is the asking page's origin ("" if opaque).
PermissionRequest permission_request_of(WebKitPermissionRequest* request,
                                        const std::string& origin);

// A settle that allows or denies `request` (holding a reference until then).
PermissionSettle settle_for(WebKitPermissionRequest* request);

// The question for the prompt of GtkBackendOptions and the native dialog.
MediaAccessRequest media_access_of(const PermissionRequest& request);

}  // namespace platform::gtk
