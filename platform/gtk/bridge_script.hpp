// The page side of the command bridge, injected into every main-frame document
// before the page's own scripts.
#pragma once

#include <string>
#include <string_view>

namespace platform::gtk {

// The URI scheme page calls travel on; registered as secure and CORS-enabled.
inline constexpr std::string_view IPC_SCHEME = "ipc";
// The response header that says how to read an answer: json, raw or error.
inline constexpr std::string_view REPLY_KIND_HEADER = "X-Reply";

// Defines window.__TALVORO_BRIDGE__.invoke(command, args) -> Promise.
std::string bridge_script();

}  // namespace platform::gtk
