#include "platform/win32/task_dialogs.hpp"

// windows.h first: the common controls header relies on its definitions.
#include <commctrl.h>
#include <shellapi.h>

#include <array>

#include "platform/core/dialog_texts.hpp"
#include "platform/win32/open_outside.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Present only in version 6 of the common controls.
TaskDialogIndirectFunction task_dialog() {
  HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  if (!controls) controls = ::LoadLibraryW(L"comctl32.dll");
  if (!controls) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

// A link of the text was clicked (TDN_HYPERLINK_CLICKED, lParam: its href).
HRESULT CALLBACK follow_links(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED && lparam) {
    (void)open_outside(to_utf8(reinterpret_cast<const wchar_t*>(lparam)));
  }
  return S_OK;
}

// The text with the runtime's page as a link; nothing else in it is markup
// (the message is ours, and names no "<a").
std::wstring with_link(const std::wstring& text) {
  const std::wstring page = to_wide(RUNTIME_PAGE);
  const auto at = text.find(page);
  if (at == std::wstring::npos) return text;
  std::wstring linked = text;
  linked.replace(at, page.size(), L"<a href=\"" + page + L"\">" + page + L"</a>");
  return linked;
}

}  // namespace

std::optional<int> ask_two_buttons(HWND owner, const TwoButtonQuestion& asked) {
  if (!::IsWindow(owner)) owner = nullptr;
  const std::wstring title = to_wide(asked.title);
  const std::wstring question = to_wide(asked.question);
  const auto& [first, second] = asked.buttons;
  if (auto show = task_dialog()) {
    const std::wstring first_text = to_wide(first.text);
    const std::wstring second_text = to_wide(second.text);
    const std::array<TASKDIALOG_BUTTON, 2> buttons{
        {{first.id, first_text.c_str()}, {second.id, second_text.c_str()}}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    // Closable (Esc, the close box): that is no answer.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszContent = question.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = asked.default_button;
    int pressed = 0;
    if (FAILED(show(&config, &pressed, nullptr, nullptr))) return std::nullopt;
    if (pressed == first.id || pressed == second.id) return pressed;
    return std::nullopt;
  }
  // Yes and No in the system's words, then; the question says which is which.
  const int no_button = asked.yes_button == first.id ? second.id : first.id;
  const UINT default_flag =
      asked.default_button == asked.yes_button ? MB_DEFBUTTON1 : MB_DEFBUTTON2;
  const int pressed = ::MessageBoxW(owner, question.c_str(), title.c_str(),
                                    MB_YESNO | asked.message_box_icon | default_flag);
  if (pressed == IDYES) return asked.yes_button;
  if (pressed == IDNO) return no_button;
  return std::nullopt;
}

bool ask_reload_unresponsive(HWND owner) {
  const auto pressed =
      ask_two_buttons(owner, {.title = dialog_texts::UNRESPONSIVE_TITLE,
                              .question = dialog_texts::UNRESPONSIVE_QUESTION,
                              .buttons = {{{WAIT_BUTTON, dialog_texts::UNRESPONSIVE_WAIT},
                                           {RELOAD_BUTTON, dialog_texts::UNRESPONSIVE_RELOAD}}},
                              .default_button = WAIT_BUTTON,
                              .yes_button = RELOAD_BUTTON,
                              .message_box_icon = MB_ICONWARNING});
  // Closing the dialog, or a dialog that could not be shown, is waiting.
  return pressed == RELOAD_BUTTON;
}

void show_engine_failure(const std::string& caption, const std::string& message) {
  const std::wstring title = to_wide(caption);
  const std::wstring text = to_wide(message);
  if (auto show = task_dialog()) {
    const std::wstring linked = with_link(text);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszWindowTitle = title.c_str();
    config.pszContent = linked.c_str();
    config.pfCallback = &follow_links;
    if (SUCCEEDED(show(&config, nullptr, nullptr, nullptr))) return;
  }
  ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform::win32
