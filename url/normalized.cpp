// The one-pass path of parse(): input that is already the serialization of a special URL
// (http, https, ws, wss, ftp) with a plain ASCII domain parses to itself, so one scan checks that
// and records the offsets, and the input is copied once into the href. Anything the scan is not
// sure of (credentials, IP addresses, dot segments, characters that would be encoded, upper
// case, default ports, a missing path) goes to the full parser instead, so this path changes no
// result, only the time it takes.
#include <array>
#include <cstdint>

#include "url/serializer.hpp"

namespace talvoro::url::detail {
namespace {

// What each byte may be, as bit flags, so that each component's scan is one table look-up per
// byte. A byte without a flag for its component ends the fast path.
enum Allowed : uint8_t {
  InHost = 1,      // lower-case domain characters this path accepts: a-z 0-9 - . _
  InPath = 2,      // kept as it is by the path state: not encoded and not a delimiter
  InQuery = 4,     // kept as it is in a special URL's query: not encoded and not '#'
  InFragment = 8,  // kept as it is in a fragment
};

constexpr std::array<uint8_t, 256> ALLOWED = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0x21; b < 0x7F; ++b) t[static_cast<size_t>(b)] = InPath | InQuery | InFragment;
  for (char c : std::string_view("\"<>`#?{}^/\\")) t[static_cast<unsigned char>(c)] &= ~InPath;
  for (char c : std::string_view("\"<>'#")) t[static_cast<unsigned char>(c)] &= ~InQuery;
  for (char c : std::string_view("\"<>`")) t[static_cast<unsigned char>(c)] &= ~InFragment;
  for (char c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned char>(c)] |= InHost;
  for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] |= InHost;
  for (char c : std::string_view("-._")) t[static_cast<unsigned char>(c)] |= InHost;
  return t;
}();

bool allowed(char c, Allowed what) {
  return (ALLOWED[static_cast<unsigned char>(c)] & what) != 0;
}

struct Scheme {
  std::string_view name;
  uint16_t default_port;
};

// The scheme of a normalized special URL other than file, "://" included.
std::optional<Scheme> scheme_of(std::string_view input) {
  // The ':' after the scheme picks the one candidate of that length, compared byte by byte (the
  // names are a few bytes long, where starts_with and == call memcmp). Most input that is not for
  // this path fails here, before anything else is read.
  static constexpr Scheme WS{"ws", 80}, WSS{"wss", 443}, FTP{"ftp", 21}, HTTP{"http", 80},
      HTTPS{"https", 443};
  if (input.size() < 6) return std::nullopt;
  size_t n = 2;
  while (n < 6 && input[n] != ':') ++n;
  const Scheme* candidate = nullptr;
  switch (n) {
    case 2:
      candidate = &WS;
      break;
    case 3:
      candidate = input[0] == 'w' ? &WSS : &FTP;
      break;
    case 4:
      candidate = &HTTP;
      break;
    case 5:
      candidate = &HTTPS;
      break;
    default:
      return std::nullopt;
  }
  if (input.size() <= n + 3 || input[n + 1] != '/' || input[n + 2] != '/') return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    if (input[i] != candidate->name[i]) return std::nullopt;
  }
  return *candidate;
}

// Scans while bytes are allowed for `what`; returns where it stopped.
size_t scan(std::string_view input, size_t at, Allowed what) {
  while (at < input.size() && allowed(input[at], what)) ++at;
  return at;
}

// "." or "..", each dot possibly written "%2e" or "%2E".
bool is_dot_segment(std::string_view segment) {
  size_t dots = 0;
  while (!segment.empty()) {
    if (segment[0] == '.') {
      segment.remove_prefix(1);
    } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
               (segment[2] == 'e' || segment[2] == 'E')) {
      segment.remove_prefix(3);
    } else {
      return false;
    }
    ++dots;
  }
  return dots == 1 || dots == 2;
}

}  // namespace

std::optional<Url> UrlBuilder::parse_normalized(std::string_view input) {
  if (input.size() >= Url::ABSENT) return std::nullopt;
  const auto scheme = scheme_of(input);
  if (!scheme) return std::nullopt;
  Url url;
  url.scheme_end_ = static_cast<uint32_t>(scheme->name.size());
  const size_t host_begin = scheme->name.size() + 3;

  // A domain that the host parser only copies: it is ASCII and lower case, and its last label
  // cannot be a number (a letter or '_' comes first), so no IPv4 parsing applies.
  const size_t host_end = scan(input, host_begin, InHost);
  if (host_end == host_begin || input[host_end - 1] == '.') return std::nullopt;
  size_t last_label = host_end;
  while (last_label > host_begin && input[last_label - 1] != '.') --last_label;
  const char first = input[last_label];
  if (first == '.' || first == '-' || (first >= '0' && first <= '9')) return std::nullopt;

  size_t at = host_end;
  url.has_port_ = false;
  if (at < input.size() && input[at] == ':') {
    const size_t digits = at + 1;
    uint32_t port = 0;
    for (at = digits; at < input.size() && input[at] >= '0' && input[at] <= '9'; ++at) {
      port = port * 10 + static_cast<uint32_t>(input[at] - '0');
      if (port > 65535) return std::nullopt;
    }
    // The serializer writes neither an empty port, leading zeros nor the default port.
    const size_t length = at - digits;
    if (length == 0 || (length > 1 && input[digits] == '0') || port == scheme->default_port) {
      return std::nullopt;
    }
    url.has_port_ = true;
    url.port_ = static_cast<uint16_t>(port);
  }
  url.port_end_ = static_cast<uint32_t>(at);

  // The path: segments after '/', none of them a dot segment ("." or "..", also as "%2e"),
  // which the parser would remove.
  const size_t path_begin = at;
  if (at == input.size() || input[at] != '/') return std::nullopt;
  while (at < input.size() && input[at] == '/') {
    const size_t segment = at + 1;
    at = scan(input, segment, InPath);
    if (at - segment <= 6 && is_dot_segment(input.substr(segment, at - segment))) {
      return std::nullopt;
    }
  }
  if (at < input.size() && input[at] != '?' && input[at] != '#') return std::nullopt;
  url.query_begin_ = Url::ABSENT;
  url.fragment_begin_ = Url::ABSENT;
  if (at < input.size() && input[at] == '?') {
    url.query_begin_ = static_cast<uint32_t>(at);
    at = scan(input, at + 1, InQuery);
    if (at < input.size() && input[at] != '#') return std::nullopt;
  }
  if (at < input.size()) {
    url.fragment_begin_ = static_cast<uint32_t>(at);
    if (scan(input, at + 1, InFragment) != input.size()) return std::nullopt;
  }

  url.href_.assign(input);
  url.username_begin_ = url.username_end_ = static_cast<uint32_t>(host_begin);
  url.password_begin_ = url.password_end_ = static_cast<uint32_t>(host_begin);
  url.host_begin_ = static_cast<uint32_t>(host_begin);
  url.host_end_ = static_cast<uint32_t>(host_end);
  url.path_begin_ = static_cast<uint32_t>(path_begin);
  url.has_host_ = true;
  url.opaque_path_ = false;
  return url;
}

}  // namespace talvoro::url::detail
