#include "platform/gtk/media_permission.hpp"

#include <utility>

#include "platform/gtk/media_dialog.hpp"

namespace platform::gtk {
namespace {

std::string answer_key(const MediaAccessRequest& what) {
  std::string key = what.origin + "|";
  if (what.microphone) key += "microphone,";
  if (what.camera) key += "camera,";
  if (what.screen) key += "screen,";
  return key;
}

void settle(WebKitPermissionRequest* request, bool allow) {
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

}  // namespace

MediaAccessRequest describe(WebKitUserMediaPermissionRequest* request, const std::string& origin) {
  return MediaAccessRequest{origin, webkit_user_media_permission_is_for_audio_device(request) != 0,
                            webkit_user_media_permission_is_for_video_device(request) != 0,
                            webkit_user_media_permission_is_for_display_device(request) != 0};
}

std::shared_ptr<MediaPermissions> MediaPermissions::create(MediaPrompt prompt) {
  return std::shared_ptr<MediaPermissions>(new MediaPermissions(std::move(prompt)));
}

void MediaPermissions::decide(WebKitUserMediaPermissionRequest* request,
                              const std::string& trusted_origin,
                              const std::optional<std::string>& page_origin, GtkWindow* parent) {
  auto* generic = gobject_cast<WebKitPermissionRequest>(request);
  if (!page_origin || trusted_origin.empty() || *page_origin != trusted_origin) {
    return settle(generic, false);
  }
  const MediaAccessRequest what = describe(request, *page_origin);
  const std::string key = answer_key(what);
  if (auto known = answers_.find(key); known != answers_.end())
    return settle(generic, known->second);
  auto& queue = waiting_[key];
  queue.push_back(add_ref(generic));
  if (queue.size() > 1) return;  // the user is being asked already
  std::weak_ptr<MediaPermissions> weak = weak_from_this();
  auto once = std::make_shared<bool>(false);
  const MediaPrompt& ask = prompt_ ? prompt_ : dialog_prompt(parent);
  ask(what, [weak, key, once](std::optional<bool> allow) {
    if (std::exchange(*once, true)) return;
    if (auto self = weak.lock()) self->answered(key, allow);
  });
}

void MediaPermissions::answered(const std::string& key, std::optional<bool> allow) {
  if (allow) answers_[key] = *allow;
  auto queue = std::move(waiting_[key]);
  waiting_.erase(key);
  for (auto& request : queue) settle(request.get(), allow.value_or(false));
}

}  // namespace platform::gtk
