// Domain to ASCII (WHATWG URL Standard) over UTS #46 ToASCII. Internal.
#pragma once

#include <string>
#include <string_view>

#include "url/expected.hpp"

namespace talvoro::url::detail {

// domain is valid UTF-8. Appends the ASCII form to out. An ASCII domain is only lower-cased;
// anything else goes through the platform's UTS #46 implementation.
expected<void, std::string> domain_to_ascii(std::string_view domain, std::string& out);

// The platform UTS #46 ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false, VerifyDnsLength=false.
// Implemented by idna_icu.cpp (ICU) or idna_win32.cpp (IdnToAscii).
expected<std::string, std::string> uts46_to_ascii(std::string_view domain);

// How many times domain_to_ascii has handed a domain to uts46_to_ascii on the calling thread, so
// that tests can tell which inputs depend on the platform's IDNA tables.
unsigned long long uts46_calls_on_this_thread();

// The Unicode version ("15.0") whose UTS #46 mapping table uts46_to_ascii applies, or "" when
// the platform does not say. Mapping results for some code points change between versions.
std::string uts46_unicode_version();

}  // namespace talvoro::url::detail
