#include "url/host.hpp"

#include "url/code_points.hpp"
#include "url/idna.hpp"
#include "url/percent_encode.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace talvoro::url::detail {
namespace {

expected<void, std::string> parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return unexpected("host-invalid-code-point: opaque host contains a forbidden code point");
    }
  }
  append_percent_encoded(out, input, EncodeSet::C0Control);
  return {};
}

expected<void, std::string> parse_domain_host(std::string_view input, std::string& out) {
  // Percent-decoding may produce bytes that are not UTF-8; the decoder turns them into U+FFFD,
  // which domain to ASCII then rejects.
  std::string decoded;
  std::string repaired;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = as_valid_utf8(decoded, repaired);
  }
  const size_t start = out.size();
  if (auto ascii = domain_to_ascii(domain, out); !ascii) return ascii;
  const std::string_view ascii_domain = std::string_view(out).substr(start);
  if (!ends_in_a_number(ascii_domain)) return {};
  auto ipv4 = parse_ipv4(ascii_domain);
  if (!ipv4) return unexpected(std::move(ipv4.error()));
  out.resize(start);
  serialize_ipv4(*ipv4, out);
  return {};
}

}  // namespace

expected<void, std::string> parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return unexpected("IPv6-unclosed: IPv6 address is missing the closing ']'");
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return unexpected(std::move(address.error()));
    serialize_ipv6(*address, out);
    return {};
  }
  if (is_opaque) return parse_opaque_host(input, out);
  return parse_domain_host(input, out);
}

}  // namespace talvoro::url::detail
