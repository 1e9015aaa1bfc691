// Windows error codes as the message texts the platform reports.
#pragma once

#include <cstdint>
#include <string>

namespace platform::win32 {

// "<what>: <system text> (0x...)" for a Win32 error code.
std::string error_text(const std::string& what, uint32_t code);
// The same for the calling thread's GetLastError().
std::string last_error_text(const std::string& what);
// The same for an HRESULT.
std::string hresult_text(const std::string& what, long hr);
// "0x80070002"
std::string hex_code(uint32_t code);

}  // namespace platform::win32
