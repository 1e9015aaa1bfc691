// Loaded by WebKit into every web process of the backend's engine context.
// Before a page sends the request for its main frame's document (or follows a
// redirect of it), the UI process is asked whether the navigation may go on, so
// that a navigation the window refuses never reaches the network.
//
// When nobody answers, the request goes on: the UI process then judges the
// navigation when its response arrives, as it does without this module.
//
// The module also carries the main frames' page calls to the UI process over
// a socket of their own (page_call_channel.hpp).
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/navigation_query.hpp"
#include "platform/gtk/web_extension/guard_client.hpp"
#include "platform/gtk/web_extension/media_frame_guard.hpp"
#include "platform/gtk/web_extension/page_call_channel.hpp"

namespace {

using platform::gtk::GuardAnswer;
using platform::gtk::GuardClient;

std::optional<GuardClient>& client() {
  static std::optional<GuardClient> instance;
  return instance;
}

const char* or_empty(const char* text) {
  return text ? text : "";
}

void check_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
  const char* uri = or_empty(webkit_uri_request_get_uri(request));
  auto step = platform::gtk::main_frame_step(
      uri, redirected ? or_empty(webkit_uri_response_get_uri(redirected)) : "",
      or_empty(webkit_web_page_get_uri(page)));
  if (!step) return;
  const GuardAnswer answer = client()->ask({webkit_web_page_get_id(page), *step, uri});
  // Cancelling the request outright would leave an empty document in the
  // window; a request the UI process fails keeps the page that was showing.
  if (answer == GuardAnswer::Refuse) {
    webkit_uri_request_set_uri(request, platform::gtk::REFUSED_URI);
  }
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  platform::gtk::guarded("a navigation check", [&] { check_request(page, request, redirected); });
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  platform::gtk::connect_signal(page, "send-request", &on_send_request, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  platform::gtk::guard_media_in_foreign_frames();
  auto* value = const_cast<GVariant*>(data);
  if (!value || std::strcmp(g_variant_get_type_string(value), "(ss)") != 0) {
    platform::log_line("[platform] navigation guard: no socket given; not guarding");
    return;
  }
  const char* guard_socket = nullptr;
  const char* page_call_socket = nullptr;
  g_variant_get(value, "(&s&s)", &guard_socket, &page_call_socket);
  client().emplace(guard_socket);
  platform::gtk::connect_signal(extension, "page-created", &on_page_created, nullptr);
  if (*page_call_socket) platform::gtk::start_page_call_channel(page_call_socket);
}
