// The GTK 3 + WebKitGTK 4.1 backend (Linux).
//
// This header is all a program needs to pick the backend; it includes no GTK or
// WebKit header.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/backend.hpp"

namespace platform::gtk {

// A page asks for the microphone, camera or screen.
struct MediaAccessRequest {
  std::string origin;  // serialized origin of the asking page, e.g. "https://app.example"
  bool microphone = false;
  bool camera = false;
  bool screen = false;
};

// Asks the user whether `request` may go ahead and calls `answer` once, on the
// UI thread: true or false is the user's decision and holds for the rest of the
// process; nullopt (the question was dismissed) denies this request only. It
// may answer later (a dialog does).
using MediaAnswer = std::function<void(std::optional<bool> allow)>;
using MediaPrompt = std::function<void(const MediaAccessRequest& request, MediaAnswer answer)>;

struct GtkBackendOptions {
  // Empty: a native dialog asks the user. Only pages of a window's start origin
  // are ever put to the prompt; every other origin is denied without asking.
  MediaPrompt ask_media;
  // Where the web-process modules are; empty: the "web-extensions" directory
  // beside the executable.
  std::string web_extensions_dir;
};

std::shared_ptr<platform::Backend> make_gtk_backend(GtkBackendOptions options = {});

}  // namespace platform::gtk
