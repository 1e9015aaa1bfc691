// The backend's own questions and notices, as task dialogs (common controls
// version 6, which the executable's manifest asks for); a plain message box
// where there is none.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/runtime_page.hpp"

namespace platform::win32 {

// Where the WebView2 Runtime (the Evergreen Runtime) is offered; the installer
// names the same page.
inline constexpr const char* RUNTIME_PAGE = WEBVIEW2_RUNTIME_DOWNLOAD_URL;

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
