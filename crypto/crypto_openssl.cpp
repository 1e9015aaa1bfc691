// SHA-256 and secure random bytes from OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "crypto/crypto.hpp"

namespace talvoro::crypto {

Sha256Digest sha256(std::span<const uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // Only an allocation failure gets here; a made-up digest would be worse than stopping.
    std::abort();
  }
  return digest;
}

std::expected<std::vector<uint8_t>, std::string> random_bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  // RAND_bytes takes an int length, so a large request goes in pieces.
  for (size_t done = 0; done < count;) {
    const size_t piece = std::min<size_t>(count - done, INT_MAX);
    if (RAND_bytes(bytes.data() + done, static_cast<int>(piece)) != 1) {
      return std::unexpected(std::string("the secure random source failed (RAND_bytes)"));
    }
    done += piece;
  }
  return bytes;
}

}  // namespace talvoro::crypto
