// The backend's own questions and notices, as task dialogs (common controls
// version 6, which the executable's manifest asks for); a plain message box
// where there is none.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/runtime_page.hpp"

namespace platform::win32 {

// Where the WebView2 Runtime (the Evergreen Runtime) is offered; the installer
// names the same page.
inline constexpr const char* RUNTIME_PAGE = WEBVIEW2_RUNTIME_DOWNLOAD_URL;

// A question with two answers in our own words. The texts are views, read
// only while asking.
struct TwoButtonQuestion {
  struct Button {
    int id;
    std::string_view text;
  };
  std::string_view title;
  std::string_view question;
  std::array<Button, 2> buttons;  // in the order shown
  int default_button;
  // Where there is no task dialog the question is a Yes/No message box: the
  // button that Yes stands for (No is the other one), and its icon.
  int yes_button;
  UINT message_box_icon;
};

// Asks modally, owned by `owner` (null or a window that has gone: no owner).
// The id of the button pressed; nullopt when the dialog was closed without
// either (Esc, the close box) or could not be shown.
std::optional<int> ask_two_buttons(HWND owner, const TwoButtonQuestion& question);

// The ids of the unresponsive question's buttons.
inline constexpr int WAIT_BUTTON = 110;
inline constexpr int RELOAD_BUTTON = 111;

// The page has not responded for a while: true when the user chose to reload
// it; waiting is the default, and closing the dialog is waiting too.
bool ask_reload_unresponsive(HWND owner);

// Why nothing can be shown, under `caption`, without an owner window; the
// runtime's page, where the text names it, is a link that opens it.
void show_engine_failure(const std::string& caption, const std::string& message);

}  // namespace platform::win32
