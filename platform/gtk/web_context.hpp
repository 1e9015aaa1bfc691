// The engine context a backend's web views share: its own network process and
// storage, the page-call scheme, the web-process module with the navigation
// guard's and the page calls' sockets, and the sandbox when it can run.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/ipc_scheme.hpp"
#include "platform/gtk/navigation_guard.hpp"

namespace platform::gtk {

// UI thread, after GTK is initialized. Without a guard, no module is loaded and
// navigations are judged at their responses. `page_call_socket`, in the guard's
// directory, is where the module sends the main frames' page calls; empty, they
// go over the scheme.
GObjectPtr<WebKitWebContext> make_web_context(IpcScheme& ipc, const NavigationGuard* guard,
                                              const std::string& extensions_dir,
                                              const std::string& page_call_socket);

// Settings of every web view: media capture on (the permission request decides),
// no developer tools, no pop-ups without a user gesture.
GObjectPtr<WebKitSettings> make_web_settings();

}  // namespace platform::gtk
