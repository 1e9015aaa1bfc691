// The main window: start URL, page markers and the setup routine that builds it.
#pragma once

#include <expected>
#include <string>

#include "platform/core/app.hpp"
#include "url/url.hpp"

namespace talvoro {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view PRODUCT_TITLE = "TAL:VORO";
// The page global through which the web app calls the shell's commands.
inline constexpr std::string_view BRIDGE_GLOBAL = "__TALVORO_BRIDGE__";

// The web app origin as a parsed URL (path "/"). Parses the compiled-in text on
// every call; a build whose setting is not an absolute URL ends start-up with
// status 101 at the first call.
url::Url app_base_url();

// `url` with the pair client=desktop appended to its query (form-encoded).
url::Url with_desktop_marker(url::Url url);

// The script that marks every main-frame document as the desktop shell's.
std::string shell_marker_script();

// Builds the main window, wires its hooks and deep links. Runs once on the UI thread.
std::expected<void, std::string> setup_main_window(const platform::AppHandle& app);

}  // namespace talvoro
