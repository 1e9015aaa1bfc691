// Page calls that arrive as requests for the bridge scheme: carried to the
// core's page-call pipeline, and its response back to the engine.
#pragma once

#include <functional>
#include <string>

#include "platform/core/page_call.hpp"
#include "platform/win32/engine.hpp"

namespace platform::win32 {

using PageCallSink = std::function<void(PageCallRequest, PageCallAnswer)>;

// UI thread. `page_call` is the window's page-call event; the core answers on
// the UI thread.
void serve_bridge_request(EngineRequest request, EngineRespond respond,
                          const PageCallSink& page_call);

// The path of a URL ("ipc://localhost/name?x" -> "/name").
std::string url_path(const std::string& url);

}  // namespace platform::win32
