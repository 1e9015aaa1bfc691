// UTS #46 ToASCII through ICU's uidna API (every platform but Windows).
//
// ICU maps, normalizes and validates the domain (its ToUnicode), and the Punycode step is done
// here: ICU's own Punycode encoder refuses labels of more than 1000 code points, a limit the URL
// Standard does not have when it does not verify DNS lengths.
#ifndef _WIN32

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <climits>

#include "url/idna.hpp"
#include "url/punycode.hpp"

namespace talvoro::url::detail {
namespace {

// The instance is immutable and documented as safe for concurrent use. It is deliberately never
// closed: a URL parsed from another thread during static destruction must still find it.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // CheckBidi, CheckJoiners, nontransitional; without UIDNA_USE_STD3_RULES.
    const uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                             UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    UIDNA* idna = uidna_openUTS46(options, &status);
    return U_FAILURE(status) ? nullptr : idna;
  }();
  return instance;
}

// ICU always applies the hyphen checks (and, converting to ASCII, the DNS length checks); the
// URL Standard turns them off (CheckHyphens=false, VerifyDnsLength=false), so those errors are
// not failures here.
constexpr uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

int32_t run_to_unicode(const UIDNA* idna, std::string_view domain, std::string& dest,
                       UIDNAInfo& info, UErrorCode& status) {
  return uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 dest.data(), static_cast<int32_t>(dest.size()), &info, &status);
}

}  // namespace

expected<std::string, std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return unexpected("domain-to-ASCII: ICU UTS #46 is unavailable");
  if (domain.size() > INT32_MAX / 8) return unexpected("domain-to-ASCII: domain too long");
  std::string dest(domain.size() * 2 + 32, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = run_to_unicode(idna, domain, dest, info, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dest.assign(static_cast<size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = run_to_unicode(idna, domain, dest, info, status);
  }
  if (U_FAILURE(status)) return unexpected("domain-to-ASCII: ICU reported an error");
  if ((info.errors & ~IGNORED_ERRORS) != 0) {
    return unexpected("domain-to-ASCII: domain is not a valid internationalized name");
  }
  dest.resize(static_cast<size_t>(length));
  std::string ascii;
  ascii.reserve(dest.size() + 16);
  if (auto encoded = encode_non_ascii_labels(dest, ascii); !encoded) {
    return unexpected(std::move(encoded.error()));
  }
  return ascii;
}

std::string uts46_unicode_version() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

}  // namespace talvoro::url::detail

#endif  // _WIN32
