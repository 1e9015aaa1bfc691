// Where the backend's web-process module (the navigation guard) is found: a
// "web-extensions" directory beside the executable, which the build fills.
// WebKit loads every module in that directory into its web processes.
#pragma once

#include <string>
#include <string_view>

namespace platform::gtk {

inline constexpr std::string_view WEB_EXTENSIONS_DIR_NAME = "web-extensions";
inline constexpr std::string_view NAVIGATION_GUARD_MODULE = "navigation-guard.so";

// The directory beside `executable` (an absolute path); empty when it has none.
std::string web_extensions_dir_beside(std::string_view executable);
// The same for this process's executable.
std::string default_web_extensions_dir();
// Whether `dir` holds the navigation guard module.
bool has_navigation_guard(const std::string& dir);

}  // namespace platform::gtk
