#include "platform/gtk/ipc_scheme.hpp"

#include <libsoup/soup.h>

#include <array>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/origin.hpp"

namespace platform::gtk {
namespace {

std::optional<std::string> header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

void respond(WebKitURISchemeRequest* request, const std::string& origin, const HttpAnswer& answer) {
  GBytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
  auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt_ref(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string kind_header(REPLY_KIND_HEADER);
  // The page's own origin may read the answer (a refusal included); CORS keeps
  // every other origin from reading it.
  if (!origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  }
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", kind_header.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, kind_header.c_str(), answer.kind.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The body stream runs over the request's form data, which WebKit already holds
// in this process, so it is read at once; one byte past the limit is enough to
// know a body is too large.
std::expected<std::string, HttpAnswer> read_body(WebKitURISchemeRequest* request) {
  auto stream = adopt_ref(webkit_uri_scheme_request_get_http_body(request));  // ours to release
  std::string body;
  if (!stream) return body;
  std::array<char, 64 * 1024> chunk{};
  while (body.size() <= MAX_INVOKE_BODY) {
    ErrorSlot error;
    const gssize got =
        g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, error.out());
    if (got < 0)
      return std::unexpected(
          refusal(400, "the request body could not be read: " + error.message()));
    if (got == 0) return body;
    body.append(chunk.data(), static_cast<size_t>(got));
  }
  return std::unexpected(
      refusal(400, "request body too large: more than " + std::to_string(MAX_INVOKE_BODY) +
                       " bytes, the limit is " + std::to_string(MAX_INVOKE_BODY)));
}

}  // namespace

std::shared_ptr<IpcScheme> IpcScheme::create(std::shared_ptr<UiQueue> ui,
                                             std::shared_ptr<WindowDirectory> windows) {
  return std::shared_ptr<IpcScheme>(new IpcScheme(std::move(ui), std::move(windows)));
}

IpcScheme::IpcScheme(std::shared_ptr<UiQueue> ui, std::shared_ptr<WindowDirectory> windows)
    : ui_(std::move(ui)), windows_(std::move(windows)) {}

IpcScheme::~IpcScheme() {
  auto open = std::move(calls_);
  for (auto& [id, call] : open) {
    respond(call.request.get(), call.origin, refusal(400, "the application is shutting down"));
  }
}

void IpcScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(IPC_SCHEME);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &IpcScheme::on_request,
      new std::weak_ptr<IpcScheme>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<IpcScheme>*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void IpcScheme::on_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded("a page call", [&] {
    if (auto scheme = from_data<std::weak_ptr<IpcScheme>>(data)->lock()) {
      scheme->take(request);
    } else {
      respond(request, header(request, "Origin").value_or(""),
              refusal(400, "the application is shutting down"));
    }
  });
}

void IpcScheme::take(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto window_id = view ? windows_->find(view) : std::nullopt;
  const char* page_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  CallerFacts facts{method ? method : "", header(request, "Origin"),
                    origin_of(page_uri ? page_uri : ""), window_id.has_value()};
  const std::string origin = facts.origin_header.value_or("");
  if (auto allowed = check_caller(facts); !allowed)
    return respond(request, origin, allowed.error());
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto command = command_from_path(path ? path : "");
  if (!command) return respond(request, origin, command.error());

  auto body = read_body(request);
  if (!body) return respond(request, origin, body.error());
  auto args = parse_invoke_body(*body);
  if (!args) return respond(request, origin, refusal(400, args.error()));

  const uint64_t id = next_id_++;
  calls_[id] = Call{add_ref(request), origin};
  std::weak_ptr<IpcScheme> weak = weak_from_this();
  Responder responder(*command, [weak, ui = ui_, id](Reply reply) {
    answer_later(weak, ui, id, std::move(reply));
  });
  const WindowDirectory::Entry* window = windows_->get(*window_id);
  Invocation invocation{std::move(*command), std::move(*args), window->label, page_uri};
  InvokeEvent invoke = window->invoke;  // a copy: the handler may close the window
  if (invoke) invoke(std::move(invocation), std::move(responder));
}

void IpcScheme::answer_later(std::weak_ptr<IpcScheme> scheme, std::shared_ptr<UiQueue> ui,
                             uint64_t id, Reply reply) {
  auto answer = std::make_shared<HttpAnswer>(encode_reply(reply));
  // When the loop has ended the request goes with the scheme, on the UI thread.
  (void)ui->post([scheme = std::move(scheme), id, answer] {
    if (auto self = scheme.lock()) self->finish(id, *answer);
  });
}

void IpcScheme::finish(uint64_t id, const HttpAnswer& answer) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  Call call = std::move(it->second);
  calls_.erase(it);
  respond(call.request.get(), call.origin, answer);
}

}  // namespace platform::gtk
