#include "platform/gtk/ipc_scheme.hpp"

#include <libsoup/soup.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/bridge_protocol.hpp"
#include "platform/gtk/sliced_input_stream.hpp"

namespace platform::gtk {
namespace {

std::optional<std::string> header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

// The body's storage, handed to GLib as it is: the bytes object owns it from
// then on and frees it when WebKit has read the stream and let go of it.
GBytesPtr bytes_taking(std::vector<uint8_t>&& body) {
  if (body.empty()) return GBytesPtr(g_bytes_new(nullptr, 0));
  auto owned = std::make_unique<std::vector<uint8_t>>(std::move(body));
  const uint8_t* data = owned->data();
  const size_t size = owned->size();
  return GBytesPtr(g_bytes_new_with_free_func(
      data, size, [](gpointer vector) { delete static_cast<std::vector<uint8_t>*>(vector); },
      owned.release()));
}

// WebKit passes each read of the body stream to the web process as one message.
// A message of up to 4 KiB goes inline over the socket (measured with WebKitGTK
// 2.50: 4,000 bytes of data still do); anything larger gets a memfd that is
// created, sized, mapped, filled and unmapped for that one message. For the
// audio chunks (7,684 bytes, 25 a second) that was 40 % of the CPU of WebKit's
// IPC thread in this process. So a body of a few such messages is read out in equal slices that
// each stay inline; a longer one, which is rare, costs one memfd rather than many passes of the UI
// loop.
constexpr gsize INLINE_SLICE = 3968;
constexpr gsize MAX_SLICES = 4;

GObjectPtr<GInputStream> body_stream(GBytes* bytes) {
  const gsize size = g_bytes_get_size(bytes);
  const gsize slices = (size + INLINE_SLICE - 1) / INLINE_SLICE;
  if (slices < 2 || slices > MAX_SLICES) {
    return adopt_ref(g_memory_input_stream_new_from_bytes(bytes));
  }
  return sliced_input_stream(bytes, (size + slices - 1) / slices);
}

void respond(WebKitURISchemeRequest* request, HttpResponse answer) {
  const auto length = static_cast<gint64>(answer.body.size());
  GBytesPtr bytes = bytes_taking(std::move(answer.body));
  auto stream = body_stream(bytes.get());
  auto response = adopt_ref(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // WebKit takes the MIME type from the response, not from its headers, and
    // the page sees only the headers: both carry it.
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void refuse(WebKitURISchemeRequest* request, const std::optional<std::string>& origin,
            const std::string& message) {
  respond(request, to_http_response(refusal(400, message), origin));
}

// The body stream runs over the request's form data, which WebKit already holds
// in this process, so it is read at once. Reading stops one byte past the
// limit: that is enough for the core to refuse the body.
std::expected<std::string, std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = adopt_ref(webkit_uri_scheme_request_get_http_body(request));  // ours to release
  std::string body;
  if (!stream) return body;
  // Not zeroed: the read writes what is used, and most bodies are a few bytes.
  std::array<char, 64 * 1024> chunk;
  while (body.size() <= MAX_INVOKE_BODY) {
    ErrorSlot error;
    const gssize got =
        g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, error.out());
    if (got < 0) return std::unexpected("the request body could not be read: " + error.message());
    if (got == 0) return body;
    body.append(chunk.data(), static_cast<size_t>(got));
  }
  return body;
}

}  // namespace

std::shared_ptr<IpcScheme> IpcScheme::create(std::shared_ptr<WindowDirectory> windows) {
  return std::shared_ptr<IpcScheme>(new IpcScheme(std::move(windows)));
}

IpcScheme::IpcScheme(std::shared_ptr<WindowDirectory> windows) : windows_(std::move(windows)) {}

IpcScheme::~IpcScheme() {
  auto open = std::move(calls_);
  for (auto& [id, call] : open) {
    refuse(call.request.get(), call.origin, "the application is shutting down");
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
      refuse(request, header(request, "Origin"), "the application is shutting down");
    }
  });
}

void IpcScheme::take(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto window_id = view ? windows_->find(view) : std::nullopt;
  auto origin = header(request, "Origin");
  if (!window_id) {
    return respond(request, to_http_response(refusal(403,
                                                     "the call does not come from a window "
                                                     "of this application"),
                                             origin));
  }
  auto body = read_body(request);
  if (!body) return refuse(request, origin, body.error());
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* page_uri = webkit_web_view_get_uri(view);
  PageCallRequest call{method ? method : "", origin, page_uri ? page_uri : "", path ? path : "",
                       std::move(*body)};

  PageCallEvent page_call =
      windows_->get(*window_id)->page_call;  // a copy: it may close the window
  if (!page_call) return refuse(request, origin, "the window takes no page calls");
  const uint64_t id = next_id_++;
  calls_[id] = Call{add_ref(request), std::move(origin)};
  std::weak_ptr<IpcScheme> weak = weak_from_this();
  page_call(std::move(call), [weak, id](HttpResponse response) {
    if (auto self = weak.lock()) self->finish(id, std::move(response));
  });
}

void IpcScheme::finish(uint64_t id, HttpResponse response) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  Call call = std::move(it->second);
  calls_.erase(it);
  respond(call.request.get(), std::move(response));
}

}  // namespace platform::gtk
