// UTS #46 ToASCII through the system's IdnToAscii (normaliz.dll) on Windows.
//
// Windows implements IDNA2008 with the UTS #46 mapping, non-transitional, and checks bidi and
// joiner rules itself. Without IDN_USE_STD3_ASCII_RULES it allows the ASCII code points that
// domain to ASCII rejects afterwards anyway. Unlike the URL Standard it applies DNS length limits
// and rejects empty labels, so labels are converted one by one: empty ones pass through and
// plain ASCII labels are only lower-cased, which leaves the length limit to non-ASCII labels.
// Known differences that remain: a non-ASCII label whose Punycode form is over 63 bytes fails,
// and the bidi rule is checked per label without knowing whether another label is right-to-left.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>

#include "url/idna.hpp"

namespace talvoro::url::detail {
namespace {

expected<std::wstring, std::string> to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > INT_MAX) return unexpected("domain-to-ASCII: domain too long");
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return unexpected("domain-to-ASCII: domain is not valid UTF-8");
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  return wide;
}

// Dots UTS #46 maps to '.', so labels can be split before calling IdnToAscii per label.
bool is_label_separator(wchar_t c) {
  return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

bool is_plain_ascii_label(std::wstring_view label) {
  for (wchar_t c : label) {
    if (c >= 0x80) return false;
  }
  const bool ace = label.size() >= 4 && (label[0] | 0x20) == L'x' && (label[1] | 0x20) == L'n' &&
                   label[2] == L'-' && label[3] == L'-';
  return !ace;
}

expected<void, std::string> append_label(std::wstring_view label, std::string& out) {
  if (label.empty()) return {};
  if (is_plain_ascii_label(label)) {
    for (wchar_t c : label) {
      out.push_back(static_cast<char>(c >= L'A' && c <= L'Z' ? c + 0x20 : c));
    }
    return {};
  }
  const int n = IdnToAscii(0, label.data(), static_cast<int>(label.size()), nullptr, 0);
  if (n <= 0) return unexpected("domain-to-ASCII: IdnToAscii rejected a label");
  std::wstring ascii(static_cast<size_t>(n), L'\0');
  if (IdnToAscii(0, label.data(), static_cast<int>(label.size()), ascii.data(), n) != n) {
    return unexpected("domain-to-ASCII: IdnToAscii rejected a label");
  }
  for (wchar_t c : ascii) {
    if (c > 0x7F) return unexpected("domain-to-ASCII: IdnToAscii returned non-ASCII");
    out.push_back(static_cast<char>(c));
  }
  return {};
}

}  // namespace

expected<std::string, std::string> uts46_to_ascii(std::string_view domain) {
  auto wide = to_wide(domain);
  if (!wide) return unexpected(std::move(wide.error()));
  std::string out;
  out.reserve(domain.size() + 16);
  std::wstring_view rest(*wide);
  while (true) {
    size_t end = 0;
    while (end < rest.size() && !is_label_separator(rest[end])) ++end;
    if (auto label = append_label(rest.substr(0, end), out); !label)
      return unexpected(label.error());
    if (end == rest.size()) break;
    out.push_back('.');
    rest.remove_prefix(end + 1);
  }
  return out;
}

// Windows does not report which Unicode version its IDNA tables follow.
std::string uts46_unicode_version() {
  return "";
}

}  // namespace talvoro::url::detail

#endif  // _WIN32
