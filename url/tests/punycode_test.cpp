// Punycode: RFC 3492's own samples, agreement with the RFC's straightforward encoder on labels
// built to stress the delta arithmetic, its overflow boundary, and long labels through the parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/punycode.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace {

namespace d = talvoro::url::detail;

std::optional<std::string> encode(std::u32string_view label) {
  std::string out = "kept|";
  const auto encoded = d::punycode_encode(label, out);
  if (!encoded) {
    EXPECT_EQ(out, "kept|") << "a failed encoding leaves the output as it was";
    return std::nullopt;
  }
  EXPECT_EQ(out.substr(0, 5), "kept|") << "the encoding is appended";
  return out.substr(5);
}

struct SampleCase {
  std::string_view utf8;
  std::string_view punycode;
};

// RFC 3492 §7.1; basic code points keep their case, as the samples show.
constexpr SampleCase RFC3492_SAMPLES[] = {
    {"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628"
     "\u064A\u061F",
     "egbpdaj6bu4bxfgehfvwxn"},
    {"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
    {"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8"
     "\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA",
     "4dbcagdahymbxekheh6e0a7fei0b"},
    {"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A"
     "\u3044\u306E\u304B",
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E"
     "\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
     "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol",
     "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"T\u1EA1isaoh\u1ECDkh\u00F4ngth\u1EC3ch\u1EC9n\u00F3iti\u1EBFngVi\u1EC7t",
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
    {"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS",
     "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"Hello-Another-Way-\u305D\u308C\u305E\u308C\u306E\u5834\u6240",
     "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},
    {"Maji\u3067Koi\u3059\u308B5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},
    {"\u30D1\u30D5\u30A3\u30FCde\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
    {"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
    {"-> $1.00 <-", "-> $1.00 <--"},
};

TEST(Punycode, EncodesTheRfc3492Samples) {
  for (const SampleCase& c : RFC3492_SAMPLES) {
    EXPECT_EQ(encode(d::code_points_of(c.utf8)), c.punycode) << c.punycode;
  }
}

// The largest delta of the reference implementation and of ICU (signed 32-bit integers).
constexpr uint32_t REFERENCE_MAXINT = 0x7FFFFFFF;

// RFC 3492's sample encoder (§6.3 with the §6.4 overflow checks for integers up to maxint): one
// pass over the label per distinct code point. The library computes the same deltas another way.
std::optional<std::string> rfc_encode(std::u32string_view input,
                                      uint32_t MAXINT = REFERENCE_MAXINT) {
  constexpr uint32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700;
  auto adapt = [](uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / DAMP : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    for (; delta > ((BASE - TMIN) * TMAX) / 2; k += BASE) delta /= BASE - TMIN;
    return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
  };
  auto digit = [](uint32_t v) { return static_cast<char>(v < 26 ? 'a' + v : '0' + v - 26); };
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto b = static_cast<uint32_t>(out.size());
  uint32_t h = b;
  if (b > 0) out.push_back('-');
  uint32_t n = 0x80, delta = 0, bias = 72;
  while (h < input.size()) {
    uint32_t m = MAXINT;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    if (m - n > (MAXINT - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = BASE;; k += BASE) {
        const uint32_t t = k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (BASE - t)));
        q = (q - t) / (BASE - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return out;
}

// Labels whose deltas take every shape: repeats, runs of neighbours, far jumps into the
// supplementary planes, basic code points interleaved, and lengths far beyond 1000.
std::u32string stress_label(uint32_t seed, size_t length) {
  std::u32string label;
  uint32_t state = seed;
  for (size_t i = 0; i < length; ++i) {
    state = state * 1664525u + 1013904223u;
    switch ((state >> 28) % 4) {
      case 0:
        label.push_back(U'a' + (state >> 8) % 26);
        break;
      case 1:
        label.push_back(0x3040 + (state >> 8) % 96);
        break;
      case 2:
        label.push_back(0x4E00 + (state >> 8) % 20000);
        break;
      default:
        label.push_back(0x20000 + (state >> 8) % 0x2000);
        break;
    }
  }
  return label;
}

TEST(Punycode, AgreesWithTheRfcEncoderOnStressLabels) {
  for (const auto& [seed, length] :
       {std::pair{1u, 1u}, {2u, 7u}, {3u, 64u}, {4u, 1001u}, {5u, 2500u}, {6u, 30u}}) {
    const std::u32string label = stress_label(seed, length);
    EXPECT_EQ(encode(label), rfc_encode(label)) << "seed " << seed << ", length " << length;
  }
  const std::u32string repeated(3000, U'\u00E9');
  EXPECT_EQ(encode(repeated), rfc_encode(repeated));
}

// The first delta of a label of h basic code points and one code point c at rank r is
// (c - 0x80) * (h + 1) + r. With h = 16383 it is 2^31 - 1 for U+2007F at the end (the largest
// value that fits) and 2^31 for U+20080 at the front (the smallest that overflows). Encoding and
// decoding stop at the same place; an encoder with unsigned 32-bit integers would go on.
TEST(Punycode, FailsExactlyWhereTheReferenceOverflows) {
  const std::u32string basic(16383, U'a');
  struct Row {
    std::u32string label;
    bool fits;
  };
  const Row rows[] = {{basic + U'\U0002007F', true}, {U'\U00020080' + basic, false}};
  for (const Row& row : rows) {
    const auto ours = encode(row.label);
    EXPECT_EQ(ours.has_value(), row.fits) << std::hex << static_cast<uint32_t>(row.label.front());
    EXPECT_EQ(ours, rfc_encode(row.label));
    const auto wide = rfc_encode(row.label, 0xFFFFFFFF);
    ASSERT_TRUE(wide);
    const auto decoded = d::punycode_decode(*wide);
    EXPECT_EQ(decoded.has_value(), row.fits);
    if (decoded) {
      EXPECT_TRUE(*decoded == row.label);
    }
  }
}

TEST(Punycode, DecodesTheRfc3492Samples) {
  for (const SampleCase& c : RFC3492_SAMPLES) {
    const auto decoded = d::punycode_decode(c.punycode);
    ASSERT_TRUE(decoded) << c.punycode << ": " << decoded.error();
    EXPECT_TRUE(*decoded == d::code_points_of(c.utf8)) << c.punycode;
  }
}

TEST(Punycode, DecodingUndoesEncodingOnStressLabels) {
  for (const auto& [seed, length] : {std::pair{1u, 1u}, {3u, 64u}, {5u, 2500u}, {7u, 9000u}}) {
    const std::u32string label = stress_label(seed, length);
    const auto encoded = encode(label);
    ASSERT_TRUE(encoded);
    const auto decoded = d::punycode_decode(*encoded);
    ASSERT_TRUE(decoded) << "seed " << seed << ": " << decoded.error();
    EXPECT_TRUE(*decoded == label) << "seed " << seed << ", length " << length;
  }
}

TEST(Punycode, DecodingRejectsWhatIsNotPunycode) {
  const char* const inputs[] = {
      "9ca\xC3\xA9-",  // a non-basic byte
      "-9ca",          // the delimiter alone: the deltas would start at '-'
      "a-9c!",         // not a digit
      "a-z",           // ends inside a delta (z = 25 is not below the threshold)
      "99999999",      // overflow
  };
  for (const char* input : inputs) {
    EXPECT_FALSE(d::punycode_decode(input)) << input;
  }
  for (const char32_t not_scalar : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    const auto encoded = rfc_encode(std::u32string(1, not_scalar));
    ASSERT_TRUE(encoded);
    EXPECT_FALSE(d::punycode_decode(*encoded)) << *encoded;
  }
}

struct LongHostCase {
  std::string_view name;
  std::string host;
  std::string ascii;  // "" = failure
};

TEST(Punycode, LabelsOfMoreThanAThousandCodePointsParse) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' IdnToAscii applies the DNS limit of 63 bytes to each label";
#endif
  auto repeat = [](std::string_view text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out.append(text);
    return out;
  };
  const LongHostCase cases[] = {
      {"e_acute_1001", repeat("\u00E9", 1001) + ".jp", "xn--9ca" + repeat("a", 1000) + ".jp"},
      {"e_acute_and_1500_basic", "\u00E9" + repeat("a", 1500),
       "xn--" + repeat("a", 1500) + "-9w2k"},
      {"upper_case_is_mapped_first", repeat("\u00C9", 1200) + ".JP",
       "xn--9ca" + repeat("a", 1199) + ".jp"},
      {"overflow_fails", repeat("a", 32799) + "\U00020000", ""},
      // The first delta, 2147612544 + 16400, fits 32 unsigned bits but not 31.
      {"overflow_at_the_reference_limit_fails", repeat("a", 16400) + "\U00020000", ""},
      // "xn--" labels longer than ICU decodes, in a domain that goes to UTS #46 for its other
      // label. The first decodes to 1996 'a' and U+00E9.
      {"long_punycode_label_beside_a_unicode_one", "xn--" + repeat("a", 1996) + "-b26o.\u00E9",
       "xn--" + repeat("a", 1996) + "-b26o.xn--9ca"},
      {"long_punycode_label_in_upper_case", "XN--" + repeat("A", 1996) + "-B26O.\u00E9",
       "xn--" + repeat("a", 1996) + "-b26o.xn--9ca"},
      {"long_punycode_label_before_an_ascii_one", "\u00E9.xn--" + repeat("a", 1996) + "-b26o.jp",
       "xn--9ca.xn--" + repeat("a", 1996) + "-b26o.jp"},
      // Decodes to 2001 'a' and U+00C9, which UTS #46 maps: not a valid label as it stands.
      {"long_punycode_label_of_a_mapped_code_point_fails",
       "xn--" + repeat("a", 2001) + "-164j.\u00E9", ""},
      {"long_punycode_label_ending_inside_a_delta_fails", "xn--" + repeat("a", 2001) + "-9.\u00E9",
       ""},
      {"long_punycode_label_decoding_to_ascii_fails", "xn--" + repeat("a", 2001) + "-.\u00E9", ""},
  };
  for (const LongHostCase& c : cases) {
    const auto url = talvoro::url::parse("https://" + c.host + "/x");
    if (c.ascii.empty()) {
      EXPECT_FALSE(url) << c.name;
      continue;
    }
    ASSERT_TRUE(url) << c.name << ": " << url.error();
    EXPECT_EQ(url->hostname(), c.ascii) << c.name;
    const auto again = talvoro::url::parse(url->href());
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->href(), url->href()) << c.name;
  }
}

TEST(Utf8, CodePointsOfValidUtf8) {
  EXPECT_EQ(d::code_points_of("a\u00E9\u4F1A\U0001F600"), U"a\u00E9\u4F1A\U0001F600");
  EXPECT_EQ(d::code_points_of(""), U"");
  EXPECT_EQ(d::code_points_of("a\xFF"
                              "b"),
            U"a\uFFFDb");
}

}  // namespace
