#include "src/system_audio_windows/hresult_text.hpp"

#include <cstdio>
#include <memory>

namespace talvoro::audio::wasapi {
namespace {

struct MessageBufferFree {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string system_message(HRESULT hr) {
  wchar_t* raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<wchar_t, MessageBufferFree> owned(raw);
  if (length == 0 || !owned) return {};
  std::wstring_view text(owned.get(), length);
  // The system's messages end in a line break; the failure text is one line.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.remove_suffix(1);
  std::string out = to_utf8(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

std::string describe_hresult(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  std::string out(hex);
  if (std::string message = system_message(hr); !message.empty()) {
    out += ' ';
    out += message;
  }
  return out;
}

std::string failure_text(std::string_view step, HRESULT hr) {
  std::string out(step);
  out += ": ";
  out += describe_hresult(hr);
  return out;
}

}  // namespace talvoro::audio::wasapi
