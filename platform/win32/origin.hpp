// Serialized origins of URLs (WHATWG), as WebView2 writes them in the Origin
// header of a page's requests.
#pragma once

#include <optional>
#include <string>

namespace platform::win32 {

// nullopt for text that is no URL and for opaque origins (data:, about:blank).
std::optional<std::string> origin_of(const std::string& url);

}  // namespace platform::win32
