// UTF-8 <-> UTF-16 at the edge of the Win32 API, which speaks UTF-16 only.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// Invalid UTF-8 becomes U+FFFD, so a text always reaches the API.
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view utf16);

}  // namespace platform::win32
