// Where a user without the Microsoft Edge WebView2 Runtime gets it: Microsoft's
// download section of the Evergreen Runtime (bootstrapper and standalone
// installers). The installers read this very line (packaging/settings.py), so
// the shell's message and the installer's offer send the user to one page.
#pragma once

namespace platform::win32 {

inline constexpr char WEBVIEW2_RUNTIME_DOWNLOAD_URL[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/#download-section";

}  // namespace platform::win32
