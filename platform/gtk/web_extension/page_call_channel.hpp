// The web process's end of the page-call socket (platform/gtk/page_call_socket.hpp).
// Every main frame's window gets a function of this module,
//   PAGE_CALL_FUNCTION(path, body, callback)
// that sends the call and later runs callback(status, kind, bytes) with the
// answer's HTTP status, reply kind and body as an ArrayBuffer; status 0 means
// the call never reached the UI process, and the bytes then say why. The
// bridge script takes the function before the page's own scripts run.
//
// The call carries the web page's id and the document's origin as the engine
// knows them (read at the first call in a script world of this module, out of
// the page's reach), never anything the page wrote but path and body.
#pragma once

#include <string>

namespace platform::gtk {

// Sets the function up in every main frame to come; `socket_path` is the
// UI process's page-call socket, connected on the first call.
void start_page_call_channel(std::string socket_path);

}  // namespace platform::gtk
