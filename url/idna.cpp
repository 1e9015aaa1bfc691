#include "url/idna.hpp"

#include "url/host.hpp"
#include "url/utf8.hpp"

namespace talvoro::url::detail {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

}  // namespace

std::expected<void, std::string> domain_to_ascii(std::string_view domain, std::string& out) {
  const size_t start = out.size();
  // An ASCII domain is only lower-cased, without the IDNA library: UTS #46 maps nothing else in
  // ASCII when UseSTD3ASCIIRules is off, and "xn--" labels of an all-ASCII domain are taken as
  // they are (the web-platform-tests expect "xn--a" and "xn--1ug.example" to pass through).
  if (is_ascii(domain)) {
    out.reserve(start + domain.size());
    for (char c : domain) out.push_back(ascii_lower(c));
  } else {
    auto ascii = uts46_to_ascii(domain);
    if (!ascii) return std::unexpected(std::move(ascii.error()));
    out.append(*ascii);
  }
  const std::string_view result = std::string_view(out).substr(start);
  if (result.empty()) return std::unexpected("domain-to-ASCII: domain is empty after mapping");
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected("domain-invalid-code-point: domain contains a forbidden code point");
    }
  }
  return {};
}

}  // namespace talvoro::url::detail
