// The native question whether a page may use the microphone or the camera.
#pragma once

#include <memory>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/win32/ui_queue.hpp"
#include "platform/win32/web_window.hpp"

namespace platform::win32 {

// "https://app.example にマイクの使用を許可しますか？"
std::string permission_question(const PermissionRequest& request);

// A prompt that asks in a modal message box, shown from the UI queue rather
// than inside the engine's event (which has taken a deferral and waits).
PermissionPrompt message_box_prompt(std::shared_ptr<UiQueue> ui);

}  // namespace platform::win32
