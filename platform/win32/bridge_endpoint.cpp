#include "platform/win32/bridge_endpoint.hpp"

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/origin.hpp"

namespace platform::win32 {
namespace {

EngineResponse to_response(const HttpAnswer& answer, const std::string& origin) {
  EngineResponse response;
  response.status = answer.status;
  response.reason = answer.reason;
  response.body = answer.body;
  const std::string kind_header(REPLY_KIND_HEADER);
  response.headers.emplace_back("Content-Type", answer.content_type);
  // The page's own origin may read the answer (a refusal included); CORS keeps
  // every other origin from reading it.
  if (!origin.empty()) response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  response.headers.emplace_back("Access-Control-Expose-Headers", kind_header);
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back(kind_header, answer.kind);
  return response;
}

}  // namespace

std::string url_path(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : url.find('/', start + 3);
  if (start == std::string::npos) return "/";
  const auto end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void serve_bridge_request(EngineRequest request, EngineRespond respond,
                          const std::string& window_label, const InvokeSink& invoke,
                          const std::shared_ptr<UiQueue>& ui) {
  CallerFacts facts{request.method, request.origin_header, origin_of(request.document_url), true};
  const std::string origin = request.origin_header.value_or("");
  if (auto allowed = check_caller(facts); !allowed) {
    return respond(to_response(allowed.error(), origin));
  }
  auto command = command_from_path(url_path(request.url));
  if (!command) return respond(to_response(command.error(), origin));
  if (request.body.size() > MAX_INVOKE_BODY) {
    return respond(to_response(refusal(400, "request body too large: the limit is " +
                                                std::to_string(MAX_INVOKE_BODY) + " bytes"),
                               origin));
  }
  auto args = parse_invoke_body(request.body);
  if (!args) return respond(to_response(refusal(400, args.error()), origin));

  auto shared_respond = std::make_shared<EngineRespond>(std::move(respond));
  Responder responder(*command, [ui, shared_respond, origin](Reply reply) {
    auto answer = std::make_shared<EngineResponse>(to_response(encode_reply(reply), origin));
    // When the loop has ended the engine is gone, and with it the request.
    (void)ui->post([shared_respond, answer] { (*shared_respond)(std::move(*answer)); });
  });
  Invocation invocation{std::move(*command), std::move(*args), window_label, request.document_url};
  if (invoke) invoke(std::move(invocation), std::move(responder));
}

}  // namespace platform::win32
