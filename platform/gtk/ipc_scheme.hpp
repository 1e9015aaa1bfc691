// Page calls over the bridge's URI scheme: the bridge script POSTs
// ipc://localhost/<command> with the JSON arguments as body; WebKit tells
// which web view sent it and the Origin of the sending document. This file
// only carries the request to the core and its response back. Main frames
// send over the web-process module's socket instead (page_call_socket.hpp)
// where the module is loaded; frames always come here.
//
// The core answers on the UI thread; until then the request object is held
// here, and what is still open when the scheme goes is answered with an error.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/core/page_call.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/window_directory.hpp"

namespace platform::gtk {

class IpcScheme : public std::enable_shared_from_this<IpcScheme> {
 public:
  static std::shared_ptr<IpcScheme> create(std::shared_ptr<WindowDirectory> windows);
  IpcScheme(const IpcScheme&) = delete;
  IpcScheme& operator=(const IpcScheme&) = delete;
  // Answers what is still open with an error.
  ~IpcScheme();

  // Registers the scheme on `context`, secure and CORS-enabled.
  void register_on(WebKitWebContext* context);

 private:
  struct Call {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::optional<std::string> origin;
  };

  explicit IpcScheme(std::shared_ptr<WindowDirectory> windows);
  static void on_request(WebKitURISchemeRequest* request, gpointer data);
  void take(WebKitURISchemeRequest* request);
  void finish(uint64_t id, HttpResponse response);

  std::shared_ptr<WindowDirectory> windows_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Call> calls_;
};

}  // namespace platform::gtk
