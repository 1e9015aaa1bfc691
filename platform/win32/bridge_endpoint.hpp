// Page calls that arrive as requests for the bridge scheme: who may call,
// which command, and the HTTP answer. Answers may come from any thread; they
// are carried back to the UI thread, where the engine takes them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/win32/engine.hpp"
#include "platform/win32/ui_queue.hpp"

namespace platform::win32 {

using InvokeSink = std::function<void(Invocation, Responder)>;

// UI thread. `invoke` is the window's page-call event.
void serve_bridge_request(EngineRequest request, EngineRespond respond,
                          const std::string& window_label, const InvokeSink& invoke,
                          const std::shared_ptr<UiQueue>& ui);

// The path of a URL ("ipc://localhost/name?x" -> "/name").
std::string url_path(const std::string& url);

}  // namespace platform::win32
