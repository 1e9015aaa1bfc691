// What this build knows about the service, fixed when it was compiled (see
// src/CMakeLists.txt: TALVORO_APP_URL, TALVORO_SIGN_IN_DOMAINS).
#pragma once

#include <string_view>
#include <vector>

namespace talvoro {

// The web app origin as configured, exactly as written in the build setting.
extern const std::string_view APP_URL;
// "<<talvoro-connect-target:" + origin (no trailing slash) + ">>".
extern const char CONNECT_TARGET_STAMP[];
// Hosted sign-in domains whose https pages the window may show, in order.
const std::vector<std::string_view>& sign_in_domains();

// "windows" on Windows, "linux" on Linux.
inline constexpr std::string_view SHELL_OS =
#ifdef _WIN32
    "windows";
#else
    "linux";
#endif

}  // namespace talvoro
