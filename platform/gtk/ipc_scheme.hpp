// Page calls over the "ipc" URI scheme: the bridge script POSTs
// ipc://localhost/<command> with the JSON arguments as body; the engine tells
// which web view sent it and the Origin of the sending document.
//
// Requests are answered on the UI thread; a Responder may answer from any
// thread, so answers are queued there, and the request object is held until
// then.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/core/bridge_protocol.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/ui_queue.hpp"
#include "platform/gtk/window_directory.hpp"

namespace platform::gtk {

class IpcScheme : public std::enable_shared_from_this<IpcScheme> {
 public:
  static std::shared_ptr<IpcScheme> create(std::shared_ptr<UiQueue> ui,
                                           std::shared_ptr<WindowDirectory> windows);
  IpcScheme(const IpcScheme&) = delete;
  IpcScheme& operator=(const IpcScheme&) = delete;
  // Answers what is still open with an error.
  ~IpcScheme();

  // Registers the scheme on `context`, secure and CORS-enabled.
  void register_on(WebKitWebContext* context);

 private:
  struct Call {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::string origin;  // answered in Access-Control-Allow-Origin
  };

  IpcScheme(std::shared_ptr<UiQueue> ui, std::shared_ptr<WindowDirectory> windows);
  static void on_request(WebKitURISchemeRequest* request, gpointer data);
  void take(WebKitURISchemeRequest* request);
  // Any thread: encodes the reply there and finishes the request on the UI thread.
  static void answer_later(std::weak_ptr<IpcScheme> scheme, std::shared_ptr<UiQueue> ui,
                           uint64_t id, Reply reply);
  void finish(uint64_t id, const HttpAnswer& answer);

  std::shared_ptr<UiQueue> ui_;
  std::shared_ptr<WindowDirectory> windows_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Call> calls_;
};

}  // namespace platform::gtk
