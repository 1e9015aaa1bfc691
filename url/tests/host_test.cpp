// Tables for the building blocks under the parser: IPv4 and IPv6 parsing and serialization,
// the "ends in a number" rule, percent-encode sets, percent-decoding and the UTF-8 decoder.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url/host.hpp"
#include "url/percent_encode.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace {

namespace d = talvoro::url::detail;

struct Ipv4Case {
  std::string_view input;
  std::string_view serialized;  // "" = failure
};

constexpr Ipv4Case IPV4_CASES[] = {
    {"1.2.3.4", "1.2.3.4"},
    {"0x7f.1", "127.0.0.1"},            // last part fills the remaining three bytes
    {"127.1.2", "127.1.0.2"},           // last part fills two bytes
    {"0X7F.0x0.0.01", "127.0.0.1"},     // upper-case hex prefix, octal 01
    {"4294967295", "255.255.255.255"},  // largest single number
    {"4294967296", ""},
    {"0xffffffff", "255.255.255.255"},
    {"0x", "0.0.0.0"},  // an empty hex number is zero
    {"00", "0.0.0.0"},
    {"08", ""},  // 8 is not an octal digit
    {"1.2.3.4.", "1.2.3.4"},
    {"1.2.3.4..", ""},
    {"1.2.3.4.5", ""},
    {"1.2.3.256", ""},
    {"1.2.65536", ""},
    {"1.2.65535", "1.2.255.255"},
    {"256.2.3", ""},  // only the last part may exceed 255
    {"1..2", ""},
    {"1.2.3.0x1g", ""},
    {"999999999999999999999999999999", ""},  // no overflow on long digit strings
};

TEST(Ipv4, ParsesShorthandAndRejectsOutOfRange) {
  for (const Ipv4Case& c : IPV4_CASES) {
    const auto address = d::parse_ipv4(c.input);
    if (c.serialized.empty()) {
      EXPECT_FALSE(address) << c.input;
      continue;
    }
    ASSERT_TRUE(address) << c.input << ": " << address.error();
    std::string out;
    d::serialize_ipv4(*address, out);
    EXPECT_EQ(out, c.serialized) << c.input;
  }
}

struct NumberCase {
  std::string_view domain;
  bool ends_in_number;
};

constexpr NumberCase ENDS_IN_NUMBER[] = {
    {"example.com", false},  {"example.1", true},  {"example.0x", true}, {"example.0x1F", true},
    {"example.0x1g", false}, {"example.09", true}, {"1.2.3.4.", true},   {"example.1.", true},
    {"example..", false},    {".", false},         {"", false},          {"1a", false},
};

TEST(Ipv4, EndsInANumberDecidesBetweenDomainAndAddress) {
  for (const NumberCase& c : ENDS_IN_NUMBER) {
    EXPECT_EQ(d::ends_in_a_number(c.domain), c.ends_in_number) << c.domain;
  }
}

struct Ipv6Case {
  std::string_view input;       // between the brackets
  std::string_view serialized;  // "" = failure
};

constexpr Ipv6Case IPV6_CASES[] = {
    {"0:0:0:0:0:0:0:1", "[::1]"},
    {"::", "[::]"},
    {"1::", "[1::]"},
    {"1:0:0:2:0:0:0:3", "[1:0:0:2::3]"},       // the longer run of zeros is compressed
    {"1:0:0:2:0:0:3:4", "[1::2:0:0:3:4]"},     // equal runs: the first one
    {"1:0:2:3:4:5:6:7", "[1:0:2:3:4:5:6:7]"},  // a single zero is not compressed
    {"ABCD:EF01::", "[abcd:ef01::]"},
    {"0001:02:003::", "[1:2:3::]"},
    {"::ffff:192.168.0.1", "[::ffff:c0a8:1]"},
    {"::1.2.3.4", "[::102:304]"},
    {"1:2:3:4:5:6:1.2.3.4", "[1:2:3:4:5:6:102:304]"},
    {"1:2:3:4:5:6:7:1.2.3.4", ""},  // no room left for the IPv4 part
    {"::1.2.3.04", ""},             // leading zero in an IPv4 part
    {"::1.2.3.256", ""},
    {"::1.2.3.4.5", ""},
    {"::1.2..3", ""},
    {"1:2:3:4:5:6:7", ""},  // too few pieces without "::"
    {"1:2:3:4:5:6:7:8:9", ""},
    {"1::2::3", ""},
    {":1", ""},
    {"1:", ""},
    {"12345::", ""},  // more than four hex digits
    {"::g", ""},
    {"", ""},
};

TEST(Ipv6, ParsesAndCompressesTheLongestZeroRun) {
  for (const Ipv6Case& c : IPV6_CASES) {
    const auto address = d::parse_ipv6(c.input);
    if (c.serialized.empty()) {
      EXPECT_FALSE(address) << c.input;
      continue;
    }
    ASSERT_TRUE(address) << c.input << ": " << address.error();
    std::string out;
    d::serialize_ipv6(*address, out);
    EXPECT_EQ(out, c.serialized) << c.input;
  }
}

struct HostCase {
  std::string_view input;
  bool opaque;
  std::string_view serialized;  // "" = failure
};

constexpr HostCase HOST_CASES[] = {
    {"EXAMPLE.com", false, "example.com"},
    {"EXAMPLE.com", true, "EXAMPLE.com"},      // opaque hosts keep their case
    {"ex%41mple.com", true, "ex%41mple.com"},  // and are not decoded
    {"\xC3\xA9.fr", true, "%C3%A9.fr"},        // but are percent-encoded
    {"a<b", true, ""},
    {"a%b", true, "a%b"},  // '%' is only forbidden in domains
    {"a%b", false, ""},
    {"[::1]", true, "[::1]"},
    {"[::1", false, ""},
    {"[", false, ""},
    {"]", true, ""},
    {"a\x7F"
     "b",
     false, ""},  // DEL is a forbidden domain code point
    {"a\x7F"
     "b",
     true, "a%7Fb"},
};

TEST(Host, ParsesDomainsOpaqueHostsAndAddresses) {
  for (const HostCase& c : HOST_CASES) {
    std::string out;
    const auto ok = d::parse_host(c.input, c.opaque, out);
    if (c.serialized.empty()) {
      EXPECT_FALSE(ok) << c.input << " gave " << out;
      continue;
    }
    ASSERT_TRUE(ok) << c.input << ": " << ok.error();
    EXPECT_EQ(out, c.serialized) << c.input;
  }
}

struct SetCase {
  d::EncodeSet set;
  std::string_view encoded;  // printable ASCII that the set encodes (beyond the one before it)
  std::string_view kept;     // printable ASCII it leaves alone
};

constexpr SetCase SET_CASES[] = {
    {d::EncodeSet::C0Control, "", " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~"},
    {d::EncodeSet::Fragment, " \"<>`", "#?{}'^|"},
    {d::EncodeSet::Query, " \"#<>", "'`?{}^|"},
    {d::EncodeSet::SpecialQuery, " \"#<>'", "`?{}^|"},
    {d::EncodeSet::Path, " \"#<>?`{}^", "'|[]/:;=@"},
    {d::EncodeSet::Userinfo, "/:;=@[\\]^|", "$%&+,!'()~"},
    {d::EncodeSet::Component, "$%&+,", "!'()~*-._"},
    {d::EncodeSet::FormUrlencoded, "!'()~", "*-._"},
};

TEST(PercentEncode, EachSetEncodesExactlyItsCodePoints) {
  for (const SetCase& c : SET_CASES) {
    const int set = static_cast<int>(c.set);
    for (char ch : c.encoded) {
      EXPECT_TRUE(d::in_encode_set(static_cast<unsigned char>(ch), c.set)) << set << " " << ch;
    }
    for (char ch : c.kept) {
      EXPECT_FALSE(d::in_encode_set(static_cast<unsigned char>(ch), c.set)) << set << " " << ch;
    }
    // Every set encodes controls, DEL and non-ASCII bytes, and never alphanumerics.
    for (int b : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) {
      EXPECT_TRUE(d::in_encode_set(static_cast<unsigned char>(b), c.set)) << set << " " << b;
    }
    for (char ch : std::string_view("azAZ09")) {
      EXPECT_FALSE(d::in_encode_set(static_cast<unsigned char>(ch), c.set)) << set << " " << ch;
    }
  }
}

TEST(PercentEncode, AppendsRunsAndEncodedBytes) {
  std::string out = "x=";
  d::append_percent_encoded(out, "a b+c\xE2\x80\xA0", d::EncodeSet::FormUrlencoded, true);
  EXPECT_EQ(out, "x=a+b%2Bc%E2%80%A0");
  out.clear();
  d::append_percent_encoded(out, "a b", d::EncodeSet::FormUrlencoded, false);
  EXPECT_EQ(out, "a%20b");
}

// Long runs go sixteen bytes at a time: every byte, at every position of a 40-byte run, must
// come out as encoding that one byte alone gives.
TEST(PercentEncode, LongRunsEncodeEveryByteAtEveryPosition) {
  for (const SetCase& c : SET_CASES) {
    for (int b = 0; b < 256; ++b) {
      std::string alone;
      d::append_percent_encoded(alone, std::string(1, static_cast<char>(b)), c.set);
      for (size_t at = 0; at < 40; ++at) {
        std::string input(40, 'a');
        input[at] = static_cast<char>(b);
        std::string out;
        d::append_percent_encoded(out, input, c.set);
        ASSERT_EQ(out, std::string(at, 'a') + alone + std::string(39 - at, 'a'))
            << "set " << static_cast<int>(c.set) << ", byte " << b << " at " << at;
      }
    }
  }
}

struct DecodeCase {
  std::string_view input;
  std::string_view decoded;
};

constexpr DecodeCase DECODE_CASES[] = {
    {"%41%62", "Ab"},
    {"%4a%4A", "JJ"},
    {"%", "%"},
    {"%4", "%4"},
    {"%4g", "%4g"},
    {"%%41", "%A"},
    {"a%2", "a%2"},
    {"%00", std::string_view("\0", 1)},
    {"%E2%80%A0", "\xE2\x80\xA0"},
    {"+", "+"},  // '+' is only a space in form data
};

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  for (const DecodeCase& c : DECODE_CASES) {
    EXPECT_EQ(talvoro::url::percent_decode(c.input), c.decoded) << c.input;
  }
}

struct Utf8Case {
  std::string_view input;
  std::string_view repaired;
};

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  const Utf8Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC3", FFFD},
      {"\xF0\x9F\x98", FFFD},  // truncated: one replacement
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // C0 never starts a sequence
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong 3-byte form
      {"\xED\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x28\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},  // the '(' starts afresh
  };
  for (const Utf8Case& c : cases) {
    std::string out;
    d::append_replacing_invalid_utf8(out, c.input);
    EXPECT_EQ(out, c.repaired);
    EXPECT_EQ(d::is_valid_utf8(c.input), c.input == c.repaired);
  }
}

}  // namespace
