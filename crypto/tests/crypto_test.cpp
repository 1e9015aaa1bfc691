// SHA-256, the secure random source and base64url against their published vectors.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "crypto/testing/failing_random_source.hpp"

namespace talvoro::crypto {
namespace {

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xf];
  }
  return out;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

struct DigestCase {
  std::string name;
  std::string message;
  std::string digest;
};

class Sha256Vectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Vectors, MatchesThePublishedDigest) {
  const auto& c = GetParam();
  EXPECT_EQ(hex(sha256(c.message)), c.digest);
  EXPECT_EQ(hex(sha256(std::span<const uint8_t>(bytes_of(c.message)))), c.digest);
}

// FIPS 180-4 examples (one-block, two-block, long), the empty message, and the
// 896-bit message whose padding needs a block of its own.
INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(
        DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"bits448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"bits896",
                   "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnop"
                   "qklmnopqrlmnopqrsmnopqrstnopqrstu",
                   "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        DigestCase{"million_a", std::string(1'000'000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& test) { return test.param.name; });

struct EncodingCase {
  std::vector<uint8_t> bytes;
  std::string text;
};

class Base64UrlVectors : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Base64UrlVectors, EncodesWithoutPadding) {
  EXPECT_EQ(base64url_encode(GetParam().bytes), GetParam().text);
}

// RFC 4648 §10 with the padding left off, then the two symbols where base64url
// differs from base64 ("+" → "-", "/" → "_"), in every position of a group.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64UrlVectors,
                         ::testing::Values(EncodingCase{bytes_of(""), ""},
                                           EncodingCase{bytes_of("f"), "Zg"},
                                           EncodingCase{bytes_of("fo"), "Zm8"},
                                           EncodingCase{bytes_of("foo"), "Zm9v"},
                                           EncodingCase{bytes_of("foob"), "Zm9vYg"},
                                           EncodingCase{bytes_of("fooba"), "Zm9vYmE"},
                                           EncodingCase{bytes_of("foobar"), "Zm9vYmFy"}));
INSTANTIATE_TEST_SUITE_P(UrlAlphabet, Base64UrlVectors,
                         ::testing::Values(EncodingCase{{0xfb, 0xef, 0xbe}, "----"},
                                           EncodingCase{{0xff, 0xff, 0xff}, "____"},
                                           EncodingCase{{0xfb, 0xff}, "-_8"},
                                           EncodingCase{{0xff}, "_w"}, EncodingCase{{0x00}, "AA"},
                                           EncodingCase{{0x00, 0x00, 0x00}, "AAAA"}));

TEST(Base64Url, Rfc7636AppendixBOctetsGiveItsVerifier) {
  const std::vector<uint8_t> octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                       125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                       191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  EXPECT_EQ(base64url_encode(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

TEST(RandomBytes, GivesTheCountAskedFor) {
  for (size_t count : {0u, 1u, 32u, 4096u}) {
    auto bytes = random_bytes(count);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), count);
  }
}

TEST(RandomBytes, DrawsDiffer) {
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 100; ++i) {
    auto bytes = random_bytes(32);
    ASSERT_TRUE(bytes);
    seen.insert(*bytes);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomBytes, AFailingSourceIsAnErrorNotWeakBytes) {
  {
    testing::FailingRandomSource failing;
    auto bytes = random_bytes(32);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find("random"), std::string::npos) << bytes.error();
  }
  EXPECT_TRUE(random_bytes(32)) << "the source works again once the failing one is gone";
}

}  // namespace
}  // namespace talvoro::crypto
