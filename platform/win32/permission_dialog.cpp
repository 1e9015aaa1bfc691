#include "platform/win32/permission_dialog.hpp"

#include <windows.h>
// windows.h first: the common controls header relies on its definitions.
#include <commctrl.h>

#include <algorithm>
#include <array>

#include "platform/core/dialog_texts.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

bool asks_for(const PermissionRequest& request, PermissionKind kind) {
  return std::find(request.kinds.begin(), request.kinds.end(), kind) != request.kinds.end();
}

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Version 6 of the common controls (the executable's manifest asks for it)
// has the task dialog, with buttons of our own words; without it (a program
// without that manifest) the dialog is null.
TaskDialogIndirectFunction task_dialog() {
  HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  if (!controls) controls = ::LoadLibraryW(L"comctl32.dll");
  if (!controls) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

std::optional<bool> ask_in_task_dialog(TaskDialogIndirectFunction show, HWND owner,
                                       const std::wstring& title, const std::wstring& question) {
  const std::wstring allow = to_wide(dialog_texts::MEDIA_ALLOW);
  const std::wstring deny = to_wide(dialog_texts::MEDIA_DENY);
  const std::array<TASKDIALOG_BUTTON, 2> buttons{
      {{ALLOW_BUTTON, allow.c_str()}, {DENY_BUTTON, deny.c_str()}}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  // Closable (Esc, the close box): that is no answer.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszContent = question.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = DENY_BUTTON;
  int pressed = 0;
  if (FAILED(show(&config, &pressed, nullptr, nullptr))) return std::nullopt;
  if (pressed == ALLOW_BUTTON) return true;
  if (pressed == DENY_BUTTON) return false;
  return std::nullopt;
}

}  // namespace

std::string permission_question(const PermissionRequest& request) {
  return dialog_texts::media_question(
      request.origin, dialog_texts::MediaDevices{asks_for(request, PermissionKind::Microphone),
                                                 asks_for(request, PermissionKind::Camera),
                                                 asks_for(request, PermissionKind::Screen)});
}

std::optional<bool> ask_in_dialog(HWND owner, const PermissionRequest& request) {
  if (!::IsWindow(owner)) owner = nullptr;
  const std::wstring title = to_wide(dialog_texts::MEDIA_TITLE);
  const std::wstring question = to_wide(permission_question(request));
  if (auto show = task_dialog()) return ask_in_task_dialog(show, owner, title, question);
  // Yes and No in the system's words, then.
  const int pressed = ::MessageBoxW(owner, question.c_str(), title.c_str(),
                                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (pressed == IDYES) return true;
  if (pressed == IDNO) return false;
  return std::nullopt;
}

PermissionPrompt dialog_prompt() {
  return [](HWND owner, const PermissionRequest& request, PermissionAnswer answer) {
    answer(ask_in_dialog(owner, request));
  };
}

}  // namespace platform::win32
