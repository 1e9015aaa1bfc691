/*
 * Turns an engine's bridge request into a page call for the core, and the core's answer back into
 * the engine's response.
 */
#include "platform/win32/bridge_endpoint.hpp"

#include <memory>

namespace platform::win32 {

std::string url_path(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : url.find('/', start + 3);
  if (start == std::string::npos) return "/";
  const auto end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void serve_bridge_request(EngineRequest request, EngineRespond respond,
                          const PageCallSink& page_call) {
  if (!page_call) return;
  PageCallRequest call{std::move(request.method), std::move(request.origin_header),
                       std::move(request.document_url), url_path(request.url),
                       std::move(request.body)};
  // The callback owns `respond`, so the answer may come after this function has returned.
  page_call(std::move(call), [respond = std::move(respond)](HttpResponse response) {
    respond(EngineResponse{response.status, std::move(response.reason), std::move(response.headers),
                           std::move(response.body)});
  });
}

}  // namespace platform::win32
