// Parsing tables: the host and origin that a navigation policy would see for inputs built to
// confuse it, plus relative resolution, failure reasons and malformed UTF-8.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "url/tests/case_name.hpp"
#include "url/tests/system_idna.hpp"
#include "url/url.hpp"

namespace {

using talvoro::url::parse;
using talvoro::url::Url;
using talvoro::url::testing_support::skip_for_system_idna;
using talvoro::url::testing_support::WINE_IDNA_REASON;

struct HostCase {
  std::string_view name;
  std::string_view input;
  std::string_view hostname;  // expected; ignored when fails
  std::string_view origin;
  std::string_view href;
};

// gtest prints this for a failing row instead of the bytes of the struct.
void PrintTo(const HostCase& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
  *os << c.name;
}

// Each row: what the attacker wrote, and where the URL really points.
constexpr HostCase HOST_CONFUSION[] = {
    {"userinfo_looks_like_host", "https://app.talvoro.jp@evil.example/", "evil.example",
     "https://evil.example", "https://app.talvoro.jp@evil.example/"},
    {"userinfo_with_port_looks_like_host", "https://app.talvoro.jp:443@evil.example/",
     "evil.example", "https://evil.example", "https://app.talvoro.jp:443@evil.example/"},
    {"double_at_keeps_last_host", "https://evil.example@@app.talvoro.jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://evil.example%40@app.talvoro.jp/"},
    {"backslash_ends_special_authority", "https://evil.example\\@app.talvoro.jp/", "evil.example",
     "https://evil.example", "https://evil.example/@app.talvoro.jp/"},
    {"backslash_before_at_in_path", "https://app.talvoro.jp\\@evil.example/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/@evil.example/"},
    {"backslashes_as_slashes", "https:\\\\app.talvoro.jp\\meetings\\1", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/meetings/1"},
    {"fragment_hides_at", "https://app.talvoro.jp#@evil.example/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/#@evil.example/"},
    {"query_hides_at", "https://app.talvoro.jp?@evil.example/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/?@evil.example/"},
    {"percent_encoded_dots", "https://app%2Etalvoro%2Ejp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"percent_encoded_letter", "https://%61pp.talvoro.jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"upper_case_scheme_and_host", "HTTPS://APP.TALVORO.JP/Meetings", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/Meetings"},
    {"trailing_dot_is_another_host", "https://app.talvoro.jp./", "app.talvoro.jp.",
     "https://app.talvoro.jp.", "https://app.talvoro.jp./"},
    {"default_port_dropped", "https://app.talvoro.jp:443/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"default_port_with_zeros_dropped", "https://app.talvoro.jp:000443/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"other_port_kept", "https://app.talvoro.jp:8443/", "app.talvoro.jp",
     "https://app.talvoro.jp:8443", "https://app.talvoro.jp:8443/"},
    {"http_default_port_on_https_kept", "https://app.talvoro.jp:80/", "app.talvoro.jp",
     "https://app.talvoro.jp:80", "https://app.talvoro.jp:80/"},
    {"tab_and_newline_in_scheme_and_host", "ht\ttps://app.tal\nvoro.jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"surrounding_spaces_and_controls", " \x01https://app.talvoro.jp/ \x1f", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"full_width_dots", "https://app\uFF0Etalvoro\uFF0Ejp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"ideographic_full_stops", "https://app\u3002talvoro\u3002jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"full_width_letters", "https://\uFF41\uFF50\uFF50.talvoro.jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"ignored_soft_hyphen", "https://app.tal\u00ADvoro.jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"ignored_zero_width_space", "https://app.talvoro\u200B.jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"idn_to_punycode", "https://\u4F1A\u8B70.talvoro.jp/", "xn--6oqw48l.talvoro.jp",
     "https://xn--6oqw48l.talvoro.jp", "https://xn--6oqw48l.talvoro.jp/"},
    {"cyrillic_lookalike_is_not_ascii", "https://\u0430pp.talvoro.jp/", "xn--pp-6kc.talvoro.jp",
     "https://xn--pp-6kc.talvoro.jp", "https://xn--pp-6kc.talvoro.jp/"},
    {"ipv4_hex_shorthand", "http://0x7f.1/", "127.0.0.1", "http://127.0.0.1", "http://127.0.0.1/"},
    {"ipv4_single_number", "http://2130706433/", "127.0.0.1", "http://127.0.0.1",
     "http://127.0.0.1/"},
    {"ipv4_octal", "http://0177.0.0.01/", "127.0.0.1", "http://127.0.0.1", "http://127.0.0.1/"},
    {"ipv4_trailing_dot", "http://127.0.0.1./", "127.0.0.1", "http://127.0.0.1",
     "http://127.0.0.1/"},
    {"ipv4_percent_encoded", "http://127%2E0%2E0%2E1/", "127.0.0.1", "http://127.0.0.1",
     "http://127.0.0.1/"},
    {"ipv4_mapped_ipv6", "http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]", "http://[::ffff:7f00:1]",
     "http://[::ffff:7f00:1]/"},
    {"no_slashes_after_special_scheme", "https:app.talvoro.jp", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"extra_slashes_after_special_scheme", "https:////app.talvoro.jp", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://app.talvoro.jp/"},
    {"credentials_not_in_origin", "https://user:pw@app.talvoro.jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://user:pw@app.talvoro.jp/"},
    {"port_after_credentials_with_colon", "https://u:p@app.talvoro.jp:8443/x", "app.talvoro.jp",
     "https://app.talvoro.jp:8443", "https://u:p@app.talvoro.jp:8443/x"},
    {"ipv6_after_credentials", "http://u@[::1]:8080/", "[::1]", "http://[::1]:8080",
     "http://u@[::1]:8080/"},
    {"colon_only_before_last_at", "https://a:b@c@app.talvoro.jp/", "app.talvoro.jp",
     "https://app.talvoro.jp", "https://a:b%40c@app.talvoro.jp/"},
    {"blob_takes_inner_origin", "blob:https://app.talvoro.jp/5a1c", "", "https://app.talvoro.jp",
     "blob:https://app.talvoro.jp/5a1c"},
    {"blob_of_non_http_is_opaque", "blob:ftp://app.talvoro.jp/x", "", "null",
     "blob:ftp://app.talvoro.jp/x"},
    {"javascript_is_opaque", "javascript:alert(1)", "", "null", "javascript:alert(1)"},
    {"data_is_opaque", "data:text/html,<b>x</b>", "", "null", "data:text/html,<b>x</b>"},
    {"file_is_opaque", "file:///etc/passwd", "", "null", "file:///etc/passwd"},
    {"non_special_host_is_opaque", "talvoro://app.talvoro.jp/x", "app.talvoro.jp", "null",
     "talvoro://app.talvoro.jp/x"},
};

class HostConfusion : public testing::TestWithParam<HostCase> {};

TEST_P(HostConfusion, ResolvesToTheRealHost) {
  const HostCase& c = GetParam();
  if (skip_for_system_idna([&] { (void)parse(c.input); })) GTEST_SKIP() << WINE_IDNA_REASON;
  const auto url = parse(c.input);
  ASSERT_TRUE(url) << c.input << ": " << url.error();
  EXPECT_EQ(url->hostname(), c.hostname);
  EXPECT_EQ(url->origin(), c.origin);
  EXPECT_EQ(url->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(Table, HostConfusion, testing::ValuesIn(HOST_CONFUSION),
                         talvoro::url::testing_support::CaseName());

struct FailureCase {
  std::string_view name;
  std::string_view input;
  std::string_view error_prefix;  // the validation error named first in the message
};

void PrintTo(const FailureCase& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
  *os << c.name;
}

constexpr FailureCase FAILURES[] = {
    {"encoded_slash_in_host", "https://evil.example%2F.app.talvoro.jp/",
     "domain-invalid-code-point"},
    {"encoded_nul_in_host", "https://app.talvoro.jp%00/", "domain-invalid-code-point"},
    {"space_in_host", "https://app talvoro.jp/", "domain-invalid-code-point"},
    {"encoded_space_in_host", "https://app%20talvoro.jp/", "domain-invalid-code-point"},
    {"caret_in_host", "http://a^b/", "domain-invalid-code-point"},
    {"backslash_in_opaque_host", "sc://host\\path", "host-invalid-code-point"},
    {"port_out_of_range", "https://app.talvoro.jp:65536/", "port-out-of-range"},
    {"huge_port", "https://app.talvoro.jp:99999999999999999999/", "port-out-of-range"},
    {"port_with_letters", "https://app.talvoro.jp:44a/", "port-invalid"},
    {"port_without_host", "https://:443/", "host-missing"},
    {"credentials_without_host", "https://user@/", "host-missing"},
    {"empty_special_host", "https:///", "host-missing"},
    {"relative_without_base", "/meetings/1", "missing-scheme-non-relative-URL"},
    {"ipv4_too_many_parts", "http://1.2.3.4.5/", "IPv4-too-many-parts"},
    {"ipv4_part_out_of_range", "http://256.1.1.1/", "IPv4-out-of-range-part"},
    {"ipv4_too_large", "http://0x100000000/", "IPv4-out-of-range-part"},
    {"domain_ending_in_number", "http://app.talvoro.0x7f/", "IPv4-non-numeric-part"},
    {"ipv6_unclosed", "http://[::1/", "IPv6-unclosed"},
    {"ipv6_two_compressions", "http://[1::2::3]/", "IPv6-multiple-compression"},
    {"ipv6_too_many_pieces", "http://[1:2:3:4:5:6:7:8:9]/", "IPv6-too-many-pieces"},
    {"ipv6_bad_ipv4_tail", "http://[::1.2.3]/", "IPv4-in-IPv6-too-few-parts"},
    {"invalid_punycode_with_unicode", "https://xn--a.\u00DF/", "domain-to-ASCII"},
    {"bidi_rule_violation", "https://a\u05D0.example/", "domain-to-ASCII"},
    {"only_ignored_code_points", "https://\u00AD/", "domain-to-ASCII"},
};

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, FailWithTheReason) {
  const FailureCase& c = GetParam();
  if (skip_for_system_idna([&] { (void)parse(c.input); })) GTEST_SKIP() << WINE_IDNA_REASON;
  const auto url = parse(c.input);
  ASSERT_FALSE(url) << c.input << " parsed to " << url->href();
  EXPECT_EQ(url.error().substr(0, c.error_prefix.size()), c.error_prefix) << url.error();
}

INSTANTIATE_TEST_SUITE_P(Table, Failures, testing::ValuesIn(FAILURES),
                         talvoro::url::testing_support::CaseName());

struct RelativeCase {
  std::string_view name;
  std::string_view input;
  std::string_view href;
};

void PrintTo(const RelativeCase& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
  *os << c.name;
}

// Against the app's own page, these are the inputs that decide whether a link leaves the app.
constexpr std::string_view APP_PAGE = "https://app.talvoro.jp/meetings/123?tab=notes#top";

constexpr RelativeCase RELATIVE[] = {
    {"sibling", "456", "https://app.talvoro.jp/meetings/456"},
    {"parent_segments_stop_at_root", "../../../../x", "https://app.talvoro.jp/x"},
    {"encoded_parent_segments", "%2e%2e/%2E%2E/x", "https://app.talvoro.jp/x"},
    {"mixed_encoded_parent", ".%2e/x", "https://app.talvoro.jp/x"},
    {"encoded_slash_is_not_a_separator", "..%2f..%2fx",
     "https://app.talvoro.jp/meetings/..%2f..%2fx"},
    {"single_dot_segments", "./a/./b/.", "https://app.talvoro.jp/meetings/a/b/"},
    {"backslash_parent_segments", "..\\..\\x", "https://app.talvoro.jp/x"},
    {"query_only_keeps_path", "?tab=summary", "https://app.talvoro.jp/meetings/123?tab=summary"},
    {"fragment_only_keeps_query", "#bottom",
     "https://app.talvoro.jp/meetings/123?tab=notes#bottom"},
    {"empty_drops_fragment", "", "https://app.talvoro.jp/meetings/123?tab=notes"},
    {"scheme_relative_leaves_app", "//evil.example/x", "https://evil.example/x"},
    {"slash_backslash_leaves_app", "/\\evil.example/x", "https://evil.example/x"},
    {"backslashes_leave_app", "\\\\evil.example/x", "https://evil.example/x"},
    {"encoded_slash_stays", "/%2F/evil.example", "https://app.talvoro.jp/%2F/evil.example"},
    {"same_scheme_without_slashes_is_relative", "https:x", "https://app.talvoro.jp/meetings/x"},
    {"other_special_scheme_is_absolute", "http:evil.example", "http://evil.example/"},
    {"tab_in_relative_path", "4\t5\n6", "https://app.talvoro.jp/meetings/456"},
};

class Relative : public testing::TestWithParam<RelativeCase> {};

TEST_P(Relative, ResolvesAgainstTheAppPage) {
  const auto base = parse(APP_PAGE);
  ASSERT_TRUE(base);
  const RelativeCase& c = GetParam();
  const auto url = parse(c.input, &*base);
  ASSERT_TRUE(url) << c.input << ": " << url.error();
  EXPECT_EQ(url->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(Table, Relative, testing::ValuesIn(RELATIVE),
                         talvoro::url::testing_support::CaseName());

struct Utf8Case {
  std::string_view name;
  std::string_view input;
  std::string_view href;  // "" when parsing must fail
};

void PrintTo(const Utf8Case& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
  *os << c.name;
}

// Malformed UTF-8 is read as U+FFFD (EF BF BD), one per maximal ill-formed subsequence.
constexpr Utf8Case MALFORMED_UTF8[] = {
    {"lone_continuation_in_path", "https://a.jp/\x80", "https://a.jp/%EF%BF%BD"},
    {"truncated_sequence_in_query", "https://a.jp/?\xE6\x97", "https://a.jp/?%EF%BF%BD"},
    {"truncated_then_ascii", "https://a.jp/#\xF0\x9F\x98x", "https://a.jp/#%EF%BF%BDx"},
    {"overlong_slash_is_not_a_slash", "https://a.jp/\xC0\xAF", "https://a.jp/%EF%BF%BD%EF%BF%BD"},
    {"surrogate_half", "https://a.jp/\xED\xA0\x80", "https://a.jp/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    {"above_max_code_point", "https://a.jp/\xF4\x90\x80\x80",
     "https://a.jp/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    {"invalid_byte_in_opaque_path", "sc:\xFF", "sc:%EF%BF%BD"},
    {"invalid_byte_in_userinfo", "https://\xFE@a.jp/", "https://%EF%BF%BD@a.jp/"},
    {"valid_multibyte_kept", "https://a.jp/\xE8\xAD\xB0", "https://a.jp/%E8%AD%B0"},
    {"invalid_byte_in_host_fails", "https://a\xFF.jp/", ""},
    {"encoded_invalid_byte_in_host_fails", "https://a%FF.jp/", ""},
};

class MalformedUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(MalformedUtf8, IsReadAsReplacementCharacters) {
  const Utf8Case& c = GetParam();
  const auto url = parse(c.input);
  if (c.href.empty()) {
    EXPECT_FALSE(url) << url->href();
    return;
  }
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedUtf8, testing::ValuesIn(MALFORMED_UTF8),
                         talvoro::url::testing_support::CaseName());

// Tabs, newlines and non-ASCII bytes are found wherever they are: the check reads the input in
// blocks of 16 and 8 bytes with an overlapping last block, so each length from below a block to
// past two blocks, with the byte at each position, must give what the same input written
// cleanly gives (tabs and newlines removed, the non-ASCII code point percent-encoded).
TEST(Cleaning, FindsTheByteAtEveryPositionOfEveryLength) {
  const auto base = parse("http://h/");
  ASSERT_TRUE(base);
  struct Insert {
    std::string_view byte;
    std::string_view clean;
  };
  constexpr Insert INSERTS[] = {{"\t", ""}, {"\n", ""}, {"\r", ""}, {"\xC3\xA9", "%C3%A9"}};
  for (size_t length = 1; length <= 40; ++length) {
    std::string path;
    for (size_t i = 0; i < length; ++i) path.push_back(static_cast<char>('a' + i % 26));
    for (size_t at = 0; at <= length; ++at) {
      for (const Insert& insert : INSERTS) {
        std::string input = path;
        input.insert(at, insert.byte);
        std::string clean = path;
        clean.insert(at, insert.clean);
        const auto got = parse(input, &*base);
        const auto expected = parse(clean, &*base);
        ASSERT_TRUE(got && expected) << input;
        EXPECT_EQ(got->href(), expected->href()) << "length " << length << ", at " << at;
      }
    }
  }
}

// Getters of one URL with every component present, and of one with none: the offsets of each
// component are computed once at parse time, so each must land on its own component.
TEST(Components, AllPresent) {
  const auto url = parse("https://u:p@app.talvoro.jp:8443/a/b?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->host(), "app.talvoro.jp:8443");
  EXPECT_EQ(url->hostname(), "app.talvoro.jp");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->effective_port(), 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->search(), "?q=1");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->hash(), "#f");
  EXPECT_EQ(url->fragment(), "f");
  EXPECT_TRUE(url->has_host());
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
}

TEST(Components, NullAndEmptyDiffer) {
  const auto empty = parse("https://app.talvoro.jp/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->href(), "https://app.talvoro.jp/?#");

  const auto none = parse("mailto:someone@talvoro.jp");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_host());
  EXPECT_EQ(none->host(), "");
  EXPECT_EQ(none->port(), "");
  EXPECT_EQ(none->port_number(), std::nullopt);
  EXPECT_EQ(none->effective_port(), std::nullopt);
  EXPECT_EQ(none->query(), std::nullopt);
  EXPECT_EQ(none->fragment(), std::nullopt);
  EXPECT_TRUE(none->has_opaque_path());
  EXPECT_EQ(none->pathname(), "someone@talvoro.jp");
}

struct PortCase {
  std::string_view input;
  std::optional<uint16_t> effective;
};

constexpr PortCase EFFECTIVE_PORTS[] = {
    {"http://a.jp/", 80},         {"https://a.jp/", 443}, {"ws://a.jp/", 80},
    {"wss://a.jp/", 443},         {"ftp://a.jp/", 21},    {"file:///x", std::nullopt},
    {"sc://a.jp/", std::nullopt}, {"sc://a.jp:7/", 7},    {"https://a.jp:0/", 0},
};

TEST(Components, EffectivePortFallsBackToTheSchemeDefault) {
  for (const PortCase& c : EFFECTIVE_PORTS) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->effective_port(), c.effective) << c.input;
  }
}

TEST(Components, NonSpecialPathThatLooksLikeAHostIsGuarded) {
  // Without "/." the serialization "web+demo://not-a-host/" would read back with a host.
  const auto url = parse("web+demo:/.//not-a-host/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "web+demo:/.//not-a-host/");
  EXPECT_EQ(url->pathname(), "//not-a-host/");
  EXPECT_FALSE(url->has_host());
  const auto again = parse(url->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *url);
}

TEST(Components, CopiesAreIndependent) {
  auto original = parse("https://app.talvoro.jp/a?x=1");
  ASSERT_TRUE(original);
  Url copy = *original;
  copy.set_search("y=2");
  EXPECT_EQ(original->href(), "https://app.talvoro.jp/a?x=1");
  EXPECT_EQ(copy.href(), "https://app.talvoro.jp/a?y=2");
  EXPECT_NE(copy, *original);
  EXPECT_EQ(copy.search(), "?y=2");
}

// The serializer copies short components as overlapping words: every component at every length
// across those copies (0 to 20 bytes), each byte distinct from its neighbours, comes out where
// it went in. The credentials keep the input on the full parser.
TEST(Components, EachLengthIsCopiedWhole) {
  auto text = [](size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) out.push_back(static_cast<char>('a' + i % 20));
    return out;
  };
  for (size_t length = 0; length <= 20; ++length) {
    const std::string t = text(length);
    const std::string inputs[] = {
        "https://" + t + ":p@h.jp/x?q#f", "https://u:" + t + "@h.jp/x?q#f",
        "https://u@h" + t + ".jp/x?q#f",  "https://u@h.jp/" + t + "?q#f",
        "https://u@h.jp/x?" + t + "#f",   "https://u@h.jp/x?q#" + t,
        "web+" + t + "://u@h/x?q#f",
    };
    for (const std::string& input : inputs) {
      const auto url = parse(input);
      ASSERT_TRUE(url) << input;
      // An empty password drops its ':'; nothing else changes.
      std::string expected = input;
      if (length == 0 && input.starts_with("https://u:@")) expected.erase(9, 1);
      EXPECT_EQ(url->href(), expected) << "length " << length;
    }
  }
}

TEST(Components, LongInputsParse) {
  // Long enough to leave the per-thread scratch buffers and come back.
  const std::string segment(70000, 'a');
  const auto url = parse("https://app.talvoro.jp/" + segment + "?" + segment);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname().size(), segment.size() + 1);
  EXPECT_EQ(url->query()->size(), segment.size());
  const auto small = parse("https://app.talvoro.jp/x");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->href(), "https://app.talvoro.jp/x");
}

}  // namespace
