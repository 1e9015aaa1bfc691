// The engine context a backend's web views share: its own network process and
// storage, the page-call scheme, the navigation guard's web-process module and
// socket, and the sandbox when it can run.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/ipc_scheme.hpp"
#include "platform/gtk/navigation_guard.hpp"

namespace platform::gtk {

// UI thread, after GTK is initialized. Without a guard, no module is loaded and
// navigations are judged at their responses.
GObjectPtr<WebKitWebContext> make_web_context(IpcScheme& ipc, const NavigationGuard* guard,
                                              const std::string& extensions_dir);

// Settings of every web view: media capture on (the permission request decides),
// no developer tools, no pop-ups without a user gesture.
GObjectPtr<WebKitSettings> make_web_settings();

}  // namespace platform::gtk
