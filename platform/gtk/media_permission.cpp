#include "platform/gtk/media_permission.hpp"

#include <algorithm>
#include <memory>

#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

bool is_a(gpointer instance, GType type) {
  return g_type_check_instance_is_a(static_cast<GTypeInstance*>(instance), type) != 0;
}

bool asks_for(const PermissionRequest& request, PermissionKind kind) {
  return std::find(request.kinds.begin(), request.kinds.end(), kind) != request.kinds.end();
}

}  // namespace

PermissionRequest permission_request_of(WebKitPermissionRequest* request,
                                        const std::string& origin) {
  PermissionRequest out{origin, {}};
  if (!is_a(request, webkit_user_media_permission_request_get_type())) {
    out.kinds.push_back(PermissionKind::Other);
    return out;
  }
  auto* media = gobject_cast<WebKitUserMediaPermissionRequest>(request);
  if (webkit_user_media_permission_is_for_audio_device(media))
    out.kinds.push_back(PermissionKind::Microphone);
  if (webkit_user_media_permission_is_for_video_device(media))
    out.kinds.push_back(PermissionKind::Camera);
  if (webkit_user_media_permission_is_for_display_device(media))
    out.kinds.push_back(PermissionKind::Screen);
  if (out.kinds.empty()) out.kinds.push_back(PermissionKind::Other);
  return out;
}

PermissionSettle settle_for(WebKitPermissionRequest* request) {
  // std::function needs a copyable capture: a shared reference.
  std::shared_ptr<WebKitPermissionRequest> held(
      static_cast<WebKitPermissionRequest*>(g_object_ref(request)),
      [](WebKitPermissionRequest* r) { g_object_unref(r); });
  return [held](bool allow) {
    if (allow) {
      webkit_permission_request_allow(held.get());
    } else {
      webkit_permission_request_deny(held.get());
    }
  };
}

MediaAccessRequest media_access_of(const PermissionRequest& request) {
  return MediaAccessRequest{request.origin, asks_for(request, PermissionKind::Microphone),
                            asks_for(request, PermissionKind::Camera),
                            asks_for(request, PermissionKind::Screen)};
}

}  // namespace platform::gtk
