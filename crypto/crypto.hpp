// The cryptography the desktop sign-in needs: SHA-256 (FIPS 180-4), bytes from the
// operating system's secure random source, unpadded base64url (RFC 4648 §5) and
// padded base64 (§4).
// The primitives come from the platform (BCrypt on Windows, OpenSSL's libcrypto
// elsewhere); only the base64url text encoding is written here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::crypto {

using Sha256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of `data`. A digest the library cannot compute (it only
// fails when memory runs out) ends the process rather than yield a wrong value.
Sha256Digest sha256(std::span<const uint8_t> data);
Sha256Digest sha256(std::string_view text);

// `count` bytes from the cryptographically secure random source. There is no
// fallback: when the source fails, the error says so and no bytes are returned.
std::expected<std::vector<uint8_t>, std::string> random_bytes(size_t count);

// The base64url alphabet (A-Z a-z 0-9 - _) without "=" padding.
std::string base64url_encode(std::span<const uint8_t> bytes);
// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace talvoro::crypto
