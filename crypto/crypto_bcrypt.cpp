// SHA-256 and secure random bytes from Windows CNG (bcrypt.dll).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "crypto/crypto.hpp"

namespace talvoro::crypto {
namespace {

// The largest piece one CNG call takes (its lengths are ULONG).
constexpr size_t MAX_PIECE = 0x7fffffff;

struct AlgorithmCloser {
  void operator()(void* handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
struct HashDestroyer {
  void operator()(void* handle) const { BCryptDestroyHash(handle); }
};
using Algorithm = std::unique_ptr<void, AlgorithmCloser>;
using Hash = std::unique_ptr<void, HashDestroyer>;

bool ok(NTSTATUS status) {
  return BCRYPT_SUCCESS(status);
}

bool sha256_into(std::span<const uint8_t> data, Sha256Digest& digest) {
  BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return false;
  }
  Algorithm algorithm(raw_algorithm);
  BCRYPT_HASH_HANDLE raw_hash = nullptr;
  if (!ok(BCryptCreateHash(algorithm.get(), &raw_hash, nullptr, 0, nullptr, 0, 0))) return false;
  Hash hash(raw_hash);
  for (size_t done = 0; done < data.size();) {
    const size_t piece = std::min(data.size() - done, MAX_PIECE);
    // BCryptHashData does not write the input; its parameter is just not const.
    auto* input = const_cast<PUCHAR>(data.data() + done);
    if (!ok(BCryptHashData(hash.get(), input, static_cast<ULONG>(piece), 0))) return false;
    done += piece;
  }
  return ok(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> data) {
  Sha256Digest digest{};
  // CNG fails here only when the system is out of resources; a made-up digest
  // would be worse than stopping.
  if (!sha256_into(data, digest)) std::abort();
  return digest;
}

std::expected<std::vector<uint8_t>, std::string> random_bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t done = 0; done < count;) {
    const size_t piece = std::min(count - done, MAX_PIECE);
    if (!ok(BCryptGenRandom(nullptr, bytes.data() + done, static_cast<ULONG>(piece),
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return std::unexpected(std::string("the secure random source failed (BCryptGenRandom)"));
    }
    done += piece;
  }
  return bytes;
}

}  // namespace talvoro::crypto
