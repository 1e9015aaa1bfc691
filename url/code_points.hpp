// Code point classes shared by the parser and the host parser. Internal; inline so the per-byte
// loops that use them stay tight.
#pragma once

#include <array>
#include <string_view>

namespace talvoro::url::detail {

inline constexpr bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
inline constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

namespace tables {
constexpr std::array<bool, 256> forbidden_host() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    t[static_cast<unsigned char>(c)] = true;
  }
  return t;
}
constexpr std::array<bool, 256> forbidden_domain() {
  std::array<bool, 256> t = forbidden_host();
  for (size_t b = 0; b < 0x20; ++b) t[b] = true;
  t['%'] = true;
  t[0x7F] = true;
  return t;
}
inline constexpr std::array<bool, 256> FORBIDDEN_HOST = forbidden_host();
inline constexpr std::array<bool, 256> FORBIDDEN_DOMAIN = forbidden_domain();
}  // namespace tables

// Forbidden host code points: NUL, TAB, LF, CR, space # / : < > ? @ [ \ ] ^ |
inline bool is_forbidden_host_code_point(unsigned char c) {
  return tables::FORBIDDEN_HOST[c];
}
// Forbidden domain code points: the forbidden host code points, C0 controls, % and DEL.
inline bool is_forbidden_domain_code_point(unsigned char c) {
  return tables::FORBIDDEN_DOMAIN[c];
}

}  // namespace talvoro::url::detail
