#include <array>
#include <optional>

#include "url/host.hpp"

namespace talvoro::url::detail {
namespace {

// Numbers are capped here so arbitrarily long digit strings cannot overflow; any value at the
// cap is already too large for every check the IPv4 parser makes.
constexpr uint64_t NUMBER_CAP = uint64_t{1} << 33;

int digit_value(char c, int radix) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < radix ? v : -1;
}

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    const int d = digit_value(c, radix);
    if (d < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (value > NUMBER_CAP) value = NUMBER_CAP;
  }
  return value;
}

// The domain without one trailing '.', which the IPv4 parser tolerates.
std::string_view without_trailing_dot(std::string_view domain) {
  if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
  return domain;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  if (domain.empty()) return false;
  domain = without_trailing_dot(domain);
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // Every IPv4 number (decimal, "0x" hexadecimal, "0" octal) starts with a digit, so a label
  // that does not is no number, and most domains stop here.
  if (last.empty() || last[0] < '0' || last[0] > '9') return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && c >= '0' && c <= '9';
  if (all_digits) return true;
  // Only a hexadecimal number can get here ("0x", "0x1f"); octal needs digits only.
  return parse_ipv4_number(last).has_value();
}

expected<uint32_t, std::string> parse_ipv4(std::string_view input) {
  input = without_trailing_dot(input);
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  size_t begin = 0;
  while (true) {
    const size_t dot = input.find('.', begin);
    const std::string_view part = input.substr(begin, dot - begin);
    if (count == numbers.size()) {
      return unexpected("IPv4-too-many-parts: IPv4 address has more than four parts");
    }
    const auto number = parse_ipv4_number(part);
    if (!number) return unexpected("IPv4-non-numeric-part: IPv4 part is not a number");
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return unexpected("IPv4-out-of-range-part: IPv4 part is greater than 255");
    }
  }
  const uint64_t last = numbers[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) {
    return unexpected("IPv4-out-of-range-part: IPv4 address is too large");
  }
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

void serialize_ipv4(uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
}

}  // namespace talvoro::url::detail
