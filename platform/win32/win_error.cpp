#include "platform/win32/win_error.hpp"

#include <windows.h>

#include <array>
#include <cstdio>

#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

std::string system_text(uint32_t code) {
  std::array<wchar_t, 512> buffer{};
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  std::wstring text(buffer.data(), length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return text.empty() ? std::string("error") : to_utf8(text);
}

}  // namespace

std::string hex_code(uint32_t code) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "0x%08lX", static_cast<unsigned long>(code));
  return buffer.data();
}

std::string error_text(const std::string& what, uint32_t code) {
  return what + ": " + system_text(code) + " (" + hex_code(code) + ")";
}

std::string last_error_text(const std::string& what) {
  return error_text(what, ::GetLastError());
}

std::string hresult_text(const std::string& what, long hr) {
  return error_text(what, static_cast<uint32_t>(hr));
}

}  // namespace platform::win32
