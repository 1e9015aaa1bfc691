// SHA-256 and secure random bytes from Windows CNG (bcrypt.dll).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "crypto/crypto.hpp"
#include "crypto/testing/failing_random_source.hpp"

namespace talvoro::crypto {

std::atomic<int> testing::FAILING_RANDOM_SOURCES{0};

namespace {

// The largest piece one CNG call takes (its lengths are ULONG).
constexpr size_t MAX_PIECE = 0x7fffffff;
// STATUS_UNSUCCESSFUL: what a failing source answers (ntstatus.h clashes with windows.h).
constexpr auto STATUS_FAILED = static_cast<NTSTATUS>(0xC0000001L);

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

// The system-preferred generator, unless a test has made the source fail.
NTSTATUS generate_random(uint8_t* bytes, ULONG count) {
  if (testing::FAILING_RANDOM_SOURCES.load() > 0) return STATUS_FAILED;
  return BCryptGenRandom(nullptr, bytes, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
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
    if (!ok(generate_random(bytes.data() + done, static_cast<ULONG>(piece)))) {
      return std::unexpected(std::string("the secure random source failed (BCryptGenRandom)"));
    }
    done += piece;
  }
  return bytes;
}

}  // namespace talvoro::crypto
