// Microphone, camera and screen requests of pages. Only the window's start
// origin may ask the user; every other origin is denied without asking. An
// answer holds for the origin and kind of device for the rest of the process.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace platform::gtk {

class MediaPermissions : public std::enable_shared_from_this<MediaPermissions> {
 public:
  // An empty `prompt` means the native dialog.
  static std::shared_ptr<MediaPermissions> create(MediaPrompt prompt);

  // `trusted_origin` is the origin of the window's start URL; `page_origin` the
  // origin of the page asking; `parent` the window a dialog belongs to. Settles
  // `request` now or once the user answers.
  void decide(WebKitUserMediaPermissionRequest* request, const std::string& trusted_origin,
              const std::optional<std::string>& page_origin, GtkWindow* parent);

 private:
  explicit MediaPermissions(MediaPrompt prompt) : prompt_(std::move(prompt)) {}
  void answered(const std::string& key, std::optional<bool> allow);

  MediaPrompt prompt_;
  std::map<std::string, bool> answers_;
  // Requests waiting for an answer the user is being asked for.
  std::map<std::string, std::vector<GObjectPtr<WebKitPermissionRequest>>> waiting_;
};

// What a user-media request asks for.
MediaAccessRequest describe(WebKitUserMediaPermissionRequest* request, const std::string& origin);

}  // namespace platform::gtk
