// Host parsing and serialization: domains, IPv4, IPv6 and opaque hosts. Internal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/expected.hpp"

namespace talvoro::url::detail {

// The host parser. Appends the serialized host to out; on failure out is unspecified and the
// error names the validation error. An opaque host (non-special schemes) is only checked for
// forbidden host code points and percent-encoded; anything else goes through domain to ASCII.
expected<void, std::string> parse_host(std::string_view input, bool is_opaque, std::string& out);

// Whether an ASCII domain's last label is a number, which makes the host IPv4 (or failure).
bool ends_in_a_number(std::string_view domain);

expected<uint32_t, std::string> parse_ipv4(std::string_view input);
void serialize_ipv4(uint32_t address, std::string& out);

using Ipv6Address = std::array<uint16_t, 8>;
// input is the text between the brackets.
expected<Ipv6Address, std::string> parse_ipv6(std::string_view input);
// Appends the compressed, bracketed form, e.g. "[2001:db8::1]".
void serialize_ipv6(const Ipv6Address& address, std::string& out);

}  // namespace talvoro::url::detail
