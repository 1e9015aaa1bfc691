// Finding and answering the message boxes a process shows, as a user would.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// Waits, as a user would, for a dialog of this process to be on screen with its
// control `ready_id` made (the controls come after the window), up to `limit`;
// null when none came. The first window of a Wine session waits for Wine's
// desktop process to start, which takes seconds on a loaded machine: a short
// limit here left the dialog unanswered and its test hanging in the modal loop.
//
// The thread that will show the dialog is stuck in its modal loop when no
// dialog comes, so no assertion of the test could ever report: past the limit
// this says what it waited for and ends the test program (a failure).
inline HWND wait_for_dialog(int ready_id,
                            std::chrono::milliseconds limit = std::chrono::seconds(45)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    HWND dialog = dialog_of(::GetCurrentProcessId());
    if (dialog && ::GetDlgItem(dialog, ready_id)) return dialog;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool shown = dialog_of(::GetCurrentProcessId()) != nullptr;
  std::fprintf(stderr, "FAILED: waited %lld s for a dialog of this process %s\n",
               static_cast<long long>(limit.count() / 1000),
               shown ? "to have its button" : "to be on screen (none came)");
  std::fflush(stderr);
  std::_Exit(1);
}

// Before a thread other than the asking one looks for the dialog: the
// process's first use of the desktop is made here, on the thread that asks,
// so that two threads never connect to Wine's desktop at the same moment (a
// first dialog that never came was seen when they did).
inline void use_the_desktop() {
  (void)::GetDesktopWindow();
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

// Every text of a dialog's controls, with the links of a task dialog's text
// ("<a href=...>" and "</a>") taken out, as a user reads them.
inline std::vector<std::wstring> texts_in(HWND dialog) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM out) -> BOOL {
        std::wstring text = text_of(child);
        for (size_t at; (at = text.find(L"<a ")) != std::wstring::npos;) {
          const size_t end = text.find(L'>', at);
          text.erase(at, end == std::wstring::npos ? std::wstring::npos : end - at + 1);
        }
        for (size_t at; (at = text.find(L"</a>")) != std::wstring::npos;) text.erase(at, 4);
        if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Whether the text of one of the controls holds `href` as a link.
inline bool links_to(HWND dialog, const std::wstring& href) {
  struct Search {
    std::wstring wanted;
    bool found = false;
  } search{L"href=\"" + href + L"\"", false};
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<Search*>(data);
        if (text_of(child).find(wanted->wanted) != std::wstring::npos) wanted->found = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The id of the button Enter presses in the dialog, 0 when there is none.
inline int default_button_of(HWND dialog) {
  const LRESULT found = ::SendMessageW(dialog, DM_GETDEFID, 0, 0);
  return HIWORD(found) == DC_HASDEFID ? LOWORD(found) : 0;
}

// Presses the button `id` (IDOK, IDYES, ...).
inline void press(HWND dialog, int id) {
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// Presses `id` once (IDCANCEL: the close box), as a user clicks, and waits
// for the dialog to go. A dialog that wait_for_dialog found takes the click:
// its thread reads posted messages only from its modal loop, which starts once
// the dialog is set up, so a click that is not taken is a fault of the dialog.
// The asking thread would stay in that dialog, so past `limit` this says so
// and ends the test program (a failure), as wait_for_dialog does.
inline void answer(HWND dialog, int id,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (id == IDCANCEL) {
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  } else {
    press(dialog, id);
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  while (::IsWindow(dialog) && ::IsWindowVisible(dialog)) {
    if (std::chrono::steady_clock::now() >= until) {
      std::fprintf(stderr, "FAILED: the dialog was still there %lld s after button %d\n",
                   static_cast<long long>(limit.count() / 1000), id);
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform::win32::testing
