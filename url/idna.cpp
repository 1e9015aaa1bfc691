#include "url/idna.hpp"

#include "url/code_points.hpp"

namespace talvoro::url::detail {
namespace {

thread_local unsigned long long UTS46_CALLS = 0;

expected<void, std::string> check_result(std::string_view result) {
  if (result.empty()) return unexpected("domain-to-ASCII: domain is empty after mapping");
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return unexpected("domain-invalid-code-point: domain contains a forbidden code point");
    }
  }
  return {};
}

// Lower-cases an ASCII domain into out in one pass that also looks for forbidden code points.
// Returns false, leaving out as it was, when the domain is not ASCII after all.
bool append_ascii_domain(std::string_view domain, std::string& out, bool& forbidden) {
  const size_t start = out.size();
  out.resize(start + domain.size());
  char* dst = out.data() + start;
  unsigned high = 0;
  bool bad = false;
  for (char c : domain) {
    const auto b = static_cast<unsigned char>(c);
    high |= b;
    bad |= is_forbidden_domain_code_point(b);
    *dst++ = ascii_lower(c);
  }
  if ((high & 0x80) != 0) {
    out.resize(start);
    return false;
  }
  forbidden = bad;
  return true;
}

}  // namespace

expected<void, std::string> domain_to_ascii(std::string_view domain, std::string& out) {
  // An ASCII domain is only lower-cased, without the IDNA library: UTS #46 maps nothing else in
  // ASCII when UseSTD3ASCIIRules is off, and "xn--" labels of an all-ASCII domain are taken as
  // they are (the web-platform-tests expect "xn--a" and "xn--1ug.example" to pass through).
  bool forbidden = false;
  if (append_ascii_domain(domain, out, forbidden)) {
    if (domain.empty()) return unexpected("domain-to-ASCII: domain is empty");
    if (forbidden) {
      return unexpected("domain-invalid-code-point: domain contains a forbidden code point");
    }
    return {};
  }
  ++UTS46_CALLS;
  auto ascii = uts46_to_ascii(domain);
  if (!ascii) return unexpected(std::move(ascii.error()));
  if (auto checked = check_result(*ascii); !checked) return checked;
  out.append(*ascii);
  return {};
}

unsigned long long uts46_calls_on_this_thread() {
  return UTS46_CALLS;
}

}  // namespace talvoro::url::detail
