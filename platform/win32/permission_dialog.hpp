// The native question whether a page may use the microphone or the camera,
// in the words and with the buttons the GTK backend's dialog has too
// (platform/core/dialog_texts.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/win32/ui_queue.hpp"
#include "platform/win32/web_window.hpp"

namespace platform::win32 {

// "https://app.example にマイクの使用を許可しますか？"
std::string permission_question(const PermissionRequest& request);

// The ids of the dialog's two buttons.
inline constexpr int ALLOW_BUTTON = 100;
inline constexpr int DENY_BUTTON = 101;

// Shows the question modally: true for "許可する", false for "許可しない",
// nullopt when the dialog was closed without either.
std::optional<bool> ask_in_dialog(HWND owner, const PermissionRequest& request);

// A prompt that asks in that dialog at once. The window calls it from a
// message of its own, outside the engine's event (which has taken a deferral
// and waits) and outside the UI queue's drain.
PermissionPrompt dialog_prompt();

}  // namespace platform::win32
