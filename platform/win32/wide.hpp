// UTF-8 <-> UTF-16 at the edge of the Win32 API, which speaks UTF-16 only: the
// backend's names for the core's one pair of conversions.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/process_info.hpp"

namespace platform::win32 {

// Invalid UTF-8 becomes U+FFFD, so a text always reaches the API.
inline std::wstring to_wide(std::string_view utf8) {
  return wide_from_utf8(utf8);
}
// Unpaired surrogates become U+FFFD.
inline std::string to_utf8(std::wstring_view utf16) {
  return utf8_from_wide(utf16);
}

}  // namespace platform::win32
