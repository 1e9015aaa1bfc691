#include "platform/gtk/web_extension/media_frame_guard.hpp"

#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

// Defined in place of each entry point; non-configurable, so the document
// cannot put anything back, and no reference to the original remains.
constexpr const char* REFUSE_CAPTURE = R"JS((() => {
  const refuse = function () {
    return Promise.reject(new DOMException(
        "Devices are not available to a frame of another origin", "NotAllowedError"));
  };
  const lock = (target, name) => {
    if (target && Object.prototype.hasOwnProperty.call(target, name)) {
      Object.defineProperty(target, name, {value: refuse, writable: false, configurable: false});
    }
  };
  if (typeof MediaDevices !== "undefined") {
    lock(MediaDevices.prototype, "getUserMedia");
    lock(MediaDevices.prototype, "getDisplayMedia");
  }
  if (typeof Navigator !== "undefined") {
    lock(Navigator.prototype, "getUserMedia");
    lock(Navigator.prototype, "webkitGetUserMedia");
  }
})();)JS";

// "scheme://host:port" with the port made explicit; nullopt for anything but
// http(s) with a host (about:blank, data:, srcdoc and the like).
std::optional<std::string> web_origin(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> origin;
  const std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  const char* host = g_uri_get_host(parsed);
  if ((scheme == "http" || scheme == "https") && host && *host) {
    int port = g_uri_get_port(parsed);
    if (port < 0) port = scheme == "https" ? 443 : 80;
    gchar* lower = g_ascii_strdown(host, -1);
    origin = scheme + "://" + lower + ":" + std::to_string(port);
    g_free(lower);
  }
  g_uri_unref(parsed);
  return origin;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  guarded("a frame's media guard", [&] {
    if (webkit_frame_is_main_frame(frame)) return;
    const char* frame_uri = webkit_frame_get_uri(frame);
    const char* page_uri = webkit_web_page_get_uri(page);
    if (frame_may_capture(frame_uri ? frame_uri : "", page_uri ? page_uri : "")) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    JSCValue* result = jsc_context_evaluate(context, REFUSE_CAPTURE, -1);
    if (result) g_object_unref(result);
    g_object_unref(context);
  });
}

}  // namespace

bool frame_may_capture(std::string_view frame_uri, std::string_view page_uri) {
  const auto frame = web_origin(frame_uri);
  return frame && frame == web_origin(page_uri);
}

void guard_media_in_foreign_frames() {
  connect_signal(webkit_script_world_get_default(), "window-object-cleared",
                 &on_window_object_cleared, nullptr);
}

}  // namespace platform::gtk
