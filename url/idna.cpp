#include "url/idna.hpp"

#include <algorithm>
#include <optional>

#include "url/code_points.hpp"
#include "url/punycode.hpp"
#include "url/utf8.hpp"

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

// ICU will not decode the Punycode of a label when it is longer than this (its UTS #46 reports a
// Punycode error); the URL Standard has no such limit. "xn--" labels longer than this in all are
// decoded here instead, which also takes the few ICU would still have decoded.
constexpr size_t ICU_PUNYCODE_LABEL_LIMIT = 2000;

bool is_long_punycode_label(std::string_view label) {
  return label.size() > ICU_PUNYCODE_LABEL_LIMIT && ascii_lower(label[0]) == 'x' &&
         ascii_lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-' && is_ascii(label);
}

// UTS #46 processing of one "xn--" label: decoded, the label must not be ASCII and must be valid
// as it stands (mapping and normalisation change nothing), which is the case exactly when ToASCII
// of the decoded label gives the (lower-cased) label back. Appends the decoded label.
expected<void, std::string> append_decoded_label(std::string_view label, std::string& out) {
  std::string lower(label);
  for (char& c : lower) c = ascii_lower(c);
  auto decoded = punycode_decode(std::string_view(lower).substr(4));
  if (!decoded) return unexpected(std::move(decoded.error()));
  std::string unicode;
  append_utf8(unicode, *decoded);
  if (is_ascii(unicode)) return unexpected("domain-to-ASCII: Punycode label decodes to ASCII");
  ++UTS46_CALLS;
  auto again = uts46_to_ascii(unicode);
  if (!again || *again != lower) {
    return unexpected("domain-to-ASCII: Punycode label is not a valid internationalized label");
  }
  out.append(unicode);
  return {};
}

// The domain with every long "xn--" label replaced by its Unicode form, so that the platform's
// UTS #46 sees the label already decoded; nothing when there is no such label.
expected<std::optional<std::string>, std::string> decode_long_punycode_labels(
    std::string_view domain) {
  std::optional<std::string> rewritten;
  size_t begin = 0;
  while (begin <= domain.size()) {
    const size_t dot = std::min(domain.find('.', begin), domain.size());
    const std::string_view label = domain.substr(begin, dot - begin);
    if (is_long_punycode_label(label)) {
      if (!rewritten) rewritten.emplace(domain.substr(0, begin));
      if (auto appended = append_decoded_label(label, *rewritten); !appended) {
        return unexpected(std::move(appended.error()));
      }
    } else if (rewritten) {
      rewritten->append(label);
    }
    if (rewritten && dot < domain.size()) rewritten->push_back('.');
    begin = dot + 1;
  }
  return rewritten;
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
  auto decoded = decode_long_punycode_labels(domain);
  if (!decoded) return unexpected(std::move(decoded.error()));
  ++UTS46_CALLS;
  auto ascii = uts46_to_ascii(*decoded ? std::string_view(**decoded) : domain);
  if (!ascii) return unexpected(std::move(ascii.error()));
  if (auto checked = check_result(*ascii); !checked) return checked;
  out.append(*ascii);
  return {};
}

unsigned long long uts46_calls_on_this_thread() {
  return UTS46_CALLS;
}

}  // namespace talvoro::url::detail
