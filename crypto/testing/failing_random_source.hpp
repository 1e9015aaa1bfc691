// For tests: while one of these lives, the secure random source fails, so the paths that must
// not fall back to anything weaker can be shown. Process-wide, like the source itself.
#pragma once

#ifdef _WIN32
#include <atomic>

namespace talvoro::crypto::testing {

// How many FailingRandomSource objects live. CNG has no way to replace its generator, so the
// BCrypt build answers every BCryptGenRandom call with a failure while this is not zero.
extern std::atomic<int> FAILING_RANDOM_SOURCES;

class FailingRandomSource {
 public:
  FailingRandomSource() { ++FAILING_RANDOM_SOURCES; }
  ~FailingRandomSource() { --FAILING_RANDOM_SOURCES; }
  FailingRandomSource(const FailingRandomSource&) = delete;
  FailingRandomSource& operator=(const FailingRandomSource&) = delete;
};

}  // namespace talvoro::crypto::testing

#else
#define OPENSSL_SUPPRESS_DEPRECATED  // a RAND_METHOD is the only way to make RAND_bytes fail
#include <openssl/rand.h>

namespace talvoro::crypto::testing {

class FailingRandomSource {
 public:
  FailingRandomSource() : previous_(RAND_get_rand_method()) { RAND_set_rand_method(&failing_); }
  ~FailingRandomSource() { RAND_set_rand_method(previous_); }
  FailingRandomSource(const FailingRandomSource&) = delete;
  FailingRandomSource& operator=(const FailingRandomSource&) = delete;

 private:
  static int fail(unsigned char*, int) { return 0; }
  static int status() { return 0; }
  RAND_METHOD failing_{nullptr, fail, nullptr, nullptr, fail, status};
  const RAND_METHOD* previous_;
};

}  // namespace talvoro::crypto::testing
#endif
