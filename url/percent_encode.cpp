#include "url/percent_encode.hpp"

#include <array>

#include "url/url.hpp"

namespace talvoro::url {
namespace detail {
namespace {

constexpr size_t SET_COUNT = 8;

// One 256-entry table per set, each a superset of the one before it, built at compile time.
using SetTable = std::array<std::array<bool, 256>, SET_COUNT>;

constexpr void add(std::array<bool, 256>& table, std::string_view chars) {
  for (char c : chars) table[static_cast<unsigned char>(c)] = true;
}

constexpr SetTable make_tables() {
  SetTable t{};
  auto& c0 = t[static_cast<size_t>(EncodeSet::C0Control)];
  for (size_t b = 0; b < 256; ++b) c0[b] = b < 0x20 || b > 0x7E;

  auto derive = [&t](EncodeSet to, EncodeSet from, std::string_view extra) {
    t[static_cast<size_t>(to)] = t[static_cast<size_t>(from)];
    add(t[static_cast<size_t>(to)], extra);
  };
  derive(EncodeSet::Fragment, EncodeSet::C0Control, " \"<>`");
  derive(EncodeSet::Query, EncodeSet::C0Control, " \"#<>");
  derive(EncodeSet::SpecialQuery, EncodeSet::Query, "'");
  derive(EncodeSet::Path, EncodeSet::Query, "?^`{}");
  derive(EncodeSet::Userinfo, EncodeSet::Path, "/:;=@[\\]|");
  derive(EncodeSet::Component, EncodeSet::Userinfo, "$%&+,");
  derive(EncodeSet::FormUrlencoded, EncodeSet::Component, "!'()~");
  return t;
}

constexpr SetTable TABLES = make_tables();
constexpr char UPPER_HEX[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  return TABLES[static_cast<size_t>(set)][b];
}

void append_percent_byte(std::string& out, unsigned char b) {
  out.push_back('%');
  out.push_back(UPPER_HEX[b >> 4]);
  out.push_back(UPPER_HEX[b & 0xF]);
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set,
                            bool space_as_plus) {
  const auto& table = TABLES[static_cast<size_t>(set)];
  size_t run_begin = 0;
  // Copies runs of bytes that pass unchanged in one append; most components are such a run.
  for (size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (!table[b]) continue;
    out.append(input, run_begin, i - run_begin);
    if (space_as_plus && b == ' ') {
      out.push_back('+');
    } else {
      append_percent_byte(out, b);
    }
    run_begin = i + 1;
  }
  out.append(input, run_begin, input.size() - run_begin);
}

bool is_ascii_hex_digit(char c) {
  return hex_value(c) >= 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace detail

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size()) {
      const int hi = detail::hex_value(input[i + 1]);
      const int lo = detail::hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace talvoro::url
