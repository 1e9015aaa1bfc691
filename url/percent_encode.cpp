#include "url/percent_encode.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  const char encoded[3] = {'%', UPPER_HEX[b >> 4], UPPER_HEX[b & 0xF]};
  out.append(encoded, 3);
}

#if defined(__SSE2__)
// The printable ASCII bytes each set encodes besides the C0 controls, space and everything above
// U+007E; the sets up to the path set have few enough of them to compare 16 bytes at once.
constexpr std::array<std::string_view, SET_COUNT> VECTOR_EXTRAS = {
    "", "\"<>`", "\"#<>", "\"#<>'", "\"#<>?^`{}", "", "", ""};

// The number of leading bytes of input (a multiple of 16) that are not in set, 16 at a time.
size_t unencoded_prefix(std::string_view input, EncodeSet set) {
  const std::string_view extras = VECTOR_EXTRAS[static_cast<size_t>(set)];
  if (input.size() < 16 || (set != EncodeSet::C0Control && extras.empty())) return 0;
  // Signed comparison after flipping the top bit: below 0x21 or above 0x7E.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i low = _mm_set1_epi8(static_cast<char>(0x21 ^ 0x80));
  const __m128i high = _mm_set1_epi8(static_cast<char>(0x7E ^ 0x80));
  __m128i extra[9];
  const size_t extra_count = extras.size();
  for (size_t k = 0; k < extra_count; ++k) extra[k] = _mm_set1_epi8(extras[k]);
  size_t i = 0;
  for (; i + 16 <= input.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + i));
    const __m128i flipped = _mm_xor_si128(bytes, flip);
    __m128i hit = _mm_or_si128(_mm_cmplt_epi8(flipped, low), _mm_cmpgt_epi8(flipped, high));
    for (size_t k = 0; k < extra_count; ++k)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, extra[k]));
    if (_mm_movemask_epi8(hit) != 0) break;
  }
  return i;
}
#else
size_t unencoded_prefix(std::string_view, EncodeSet) {
  return 0;
}
#endif

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set,
                            bool space_as_plus) {
  const auto& table = TABLES[static_cast<size_t>(set)];
  size_t run_begin = 0;
  // Copies runs of bytes that pass unchanged in one append; most components are such a run.
  for (size_t i = unencoded_prefix(input, set); i < input.size(); ++i) {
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
