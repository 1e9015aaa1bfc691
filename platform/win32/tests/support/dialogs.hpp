// Finding and answering the message boxes a process shows, as a user would.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32::testing {

// A visible message box of process `pid`, or null.
inline HWND dialog_of(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[16] = {};
        ::GetClassNameW(window, name, 16);
        if (owner == wanted->pid && std::wstring(name) == L"#32770" && ::IsWindowVisible(window)) {
          wanted->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

inline std::wstring text_of(HWND window) {
  std::wstring text(2048, L'\0');
  const int length = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(length > 0 ? length : 0));
  return text;
}

// The message box's text: the static control a message box shows it in.
inline std::wstring message_of(HWND dialog) {
  constexpr int MESSAGE_TEXT_ID = 0xFFFF;
  return text_of(::GetDlgItem(dialog, MESSAGE_TEXT_ID));
}

// Presses the button `id` (IDOK, IDYES, ...).
inline void press(HWND dialog, int id) {
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

}  // namespace platform::win32::testing
