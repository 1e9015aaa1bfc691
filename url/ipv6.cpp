#include "url/host.hpp"
#include "url/percent_encode.hpp"

namespace talvoro::url::detail {
namespace {

constexpr int END_OF_INPUT = -1;

// A cursor over the address text that yields END_OF_INPUT past the end, so every lookahead is safe.
class Cursor {
 public:
  explicit Cursor(std::string_view input) : input_(input) {}
  int peek(size_t ahead = 0) const {
    const size_t at = pos_ + ahead;
    return at < input_.size() ? static_cast<unsigned char>(input_[at]) : END_OF_INPUT;
  }
  void advance(size_t n = 1) { pos_ += n; }
  void retreat(size_t n) { pos_ -= n; }

 private:
  std::string_view input_;
  size_t pos_ = 0;
};

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

unexpected<std::string> ipv6_error(const char* what) {
  return unexpected(std::string(what));
}

// The dotted IPv4 tail of an IPv6 address ("::ffff:1.2.3.4"); fills two pieces.
expected<void, std::string> parse_ipv4_tail(Cursor& c, Ipv6Address& address, size_t& piece_index) {
  if (piece_index > 6) return ipv6_error("IPv4-in-IPv6-too-many-pieces: no room for IPv4 part");
  int numbers_seen = 0;
  while (c.peek() != END_OF_INPUT) {
    int piece = -1;
    if (numbers_seen > 0) {
      if (c.peek() != '.' || numbers_seen >= 4) {
        return ipv6_error("IPv4-in-IPv6-invalid-code-point: unexpected code point in IPv4 part");
      }
      c.advance();
    }
    if (!is_digit(c.peek())) {
      return ipv6_error("IPv4-in-IPv6-invalid-code-point: IPv4 part must start with a digit");
    }
    while (is_digit(c.peek())) {
      const int number = c.peek() - '0';
      if (piece == -1) {
        piece = number;
      } else if (piece == 0) {
        return ipv6_error("IPv4-in-IPv6-invalid-code-point: IPv4 part has a leading zero");
      } else {
        piece = piece * 10 + number;
      }
      if (piece > 255) return ipv6_error("IPv4-in-IPv6-out-of-range-part: IPv4 part above 255");
      c.advance();
    }
    address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  if (numbers_seen != 4) return ipv6_error("IPv4-in-IPv6-too-few-parts: IPv4 part is incomplete");
  return {};
}

// Moves the pieces after "::" to the end of the address.
void expand_compression(Ipv6Address& address, size_t compress, size_t piece_index) {
  size_t swaps = piece_index - compress;
  size_t index = 7;
  while (index != 0 && swaps > 0) {
    std::swap(address[index], address[compress + swaps - 1]);
    --index;
    --swaps;
  }
}

}  // namespace

expected<Ipv6Address, std::string> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  size_t piece_index = 0;
  constexpr size_t no_compress = SIZE_MAX;
  size_t compress = no_compress;
  Cursor c(input);
  if (c.peek() == ':') {
    if (c.peek(1) != ':') return ipv6_error("IPv6-invalid-compression: lone leading ':'");
    c.advance(2);
    compress = ++piece_index;
  }
  while (c.peek() != END_OF_INPUT) {
    if (piece_index == 8) return ipv6_error("IPv6-too-many-pieces: more than eight pieces");
    if (c.peek() == ':') {
      if (compress != no_compress) return ipv6_error("IPv6-multiple-compression: '::' twice");
      c.advance();
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && c.peek() != END_OF_INPUT &&
           is_ascii_hex_digit(static_cast<char>(c.peek()))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c.peek())));
      c.advance();
      ++length;
    }
    if (c.peek() == '.') {
      if (length == 0) return ipv6_error("IPv4-in-IPv6-invalid-code-point: '.' without digits");
      c.retreat(length);
      if (auto tail = parse_ipv4_tail(c, address, piece_index); !tail) {
        return unexpected(std::move(tail.error()));
      }
      break;
    }
    if (c.peek() == ':') {
      c.advance();
      if (c.peek() == END_OF_INPUT)
        return ipv6_error("IPv6-invalid-code-point: address ends in ':'");
    } else if (c.peek() != END_OF_INPUT) {
      return ipv6_error("IPv6-invalid-code-point: unexpected code point in IPv6 address");
    }
    address[piece_index++] = static_cast<uint16_t>(value);
  }
  if (compress != no_compress) {
    expand_compression(address, compress, piece_index);
  } else if (piece_index != 8) {
    return ipv6_error("IPv6-too-few-pieces: fewer than eight pieces and no '::'");
  }
  return address;
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  size_t best_start = 8;
  size_t best_len = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char hex_digits[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char digits[4];
    size_t n = 0;
    uint16_t v = address[i];
    do {
      digits[n++] = hex_digits[v & 0xF];
      v = static_cast<uint16_t>(v >> 4);
    } while (v != 0);
    while (n > 0) out.push_back(digits[--n]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

}  // namespace talvoro::url::detail
