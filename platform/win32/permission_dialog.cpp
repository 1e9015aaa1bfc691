/*
 * Puts a page's permission request to the user as a modal two-button question. The callback from
 * dialog_prompt runs ask_in_dialog, which words the question from the requested kinds, and hands
 * the outcome to the answer callback before it returns.
 */
#include "platform/win32/permission_dialog.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/core/dialog_texts.hpp"
#include "platform/win32/task_dialogs.hpp"

namespace platform::win32 {
namespace {

bool asks_for(const PermissionRequest& request, PermissionKind kind) {
  return std::find(request.kinds.begin(), request.kinds.end(), kind) != request.kinds.end();
}

}  // namespace

std::string permission_question(const PermissionRequest& request) {
  return dialog_texts::media_question(
      request.origin, dialog_texts::MediaDevices{asks_for(request, PermissionKind::Microphone),
                                                 asks_for(request, PermissionKind::Camera),
                                                 asks_for(request, PermissionKind::Screen)});
}

std::optional<bool> ask_in_dialog(HWND owner, const PermissionRequest& request) {
  // The question field is a view of the temporary string that permission_question returns. That
  // string lives until this full expression ends, so moving the braces into a variable of their
  // own would leave the view dangling.
  const auto pressed =
      ask_two_buttons(owner, {.title = dialog_texts::MEDIA_TITLE,
                              .question = permission_question(request),
                              .buttons = {{{ALLOW_BUTTON, dialog_texts::MEDIA_ALLOW},
                                           {DENY_BUTTON, dialog_texts::MEDIA_DENY}}},
                              .default_button = DENY_BUTTON,
                              .yes_button = ALLOW_BUTTON,
                              .message_box_icon = MB_ICONQUESTION});
  // Must come before the comparison: nullopt keeps a closed dialog apart from DENY_BUTTON, which
  // gives false.
  if (!pressed) return std::nullopt;
  return *pressed == ALLOW_BUTTON;
}

PermissionPrompt dialog_prompt() {
  return [](HWND owner, const PermissionRequest& request, PermissionAnswer answer) {
    answer(ask_in_dialog(owner, request));
  };
}

}  // namespace platform::win32
