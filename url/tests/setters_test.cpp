// Setter tables: each row sets one component of a URL and gives the href that must result.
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

using Setter = void (*)(Url&, std::string_view);

struct SetterCase {
  std::string_view name;
  std::string_view href;
  Setter set;
  std::string_view value;
  std::string_view expected;
};

// gtest prints this for a failing row instead of the bytes of the struct.
void PrintTo(const SetterCase& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
  *os << c.name;
}

constexpr std::string_view APP = "https://app.talvoro.jp/m?x=1#top";

constexpr Setter SET_SEARCH = [](Url& u, std::string_view v) { u.set_search(v); };
constexpr Setter SET_PATHNAME = [](Url& u, std::string_view v) { ASSERT_TRUE(u.set_pathname(v)); };
constexpr Setter SET_HASH = [](Url& u, std::string_view v) { u.set_hash(v); };
constexpr Setter SET_HOST = [](Url& u, std::string_view v) { u.set_host(v); };
constexpr Setter SET_HOSTNAME = [](Url& u, std::string_view v) { u.set_hostname(v); };
constexpr Setter SET_PORT = [](Url& u, std::string_view v) { u.set_port(v); };
constexpr Setter SET_PROTOCOL = [](Url& u, std::string_view v) { u.set_protocol(v); };
constexpr Setter SET_USERNAME = [](Url& u, std::string_view v) { u.set_username(v); };
constexpr Setter SET_PASSWORD = [](Url& u, std::string_view v) { u.set_password(v); };

constexpr SetterCase SETTER_CASES[] = {
    // set_search
    {"search_replaces_query", APP, SET_SEARCH, "?tab=notes",
     "https://app.talvoro.jp/m?tab=notes#top"},
    {"search_without_question_mark", APP, SET_SEARCH, "tab=notes",
     "https://app.talvoro.jp/m?tab=notes#top"},
    {"search_empty_removes_query", APP, SET_SEARCH, "", "https://app.talvoro.jp/m#top"},
    {"search_lone_question_mark_leaves_empty_query", APP, SET_SEARCH, "?",
     "https://app.talvoro.jp/m?#top"},
    {"search_strips_one_question_mark", APP, SET_SEARCH, "??a", "https://app.talvoro.jp/m??a#top"},
    {"search_encodes_hash", APP, SET_SEARCH, "a#b", "https://app.talvoro.jp/m?a%23b#top"},
    {"search_special_encodes_quote", APP, SET_SEARCH, "a b'c",
     "https://app.talvoro.jp/m?a%20b%27c#top"},
    {"search_non_special_keeps_quote", "sc://h/p", SET_SEARCH, "a'b", "sc://h/p?a'b"},
    {"search_drops_tabs", APP, SET_SEARCH, "a\tb\n", "https://app.talvoro.jp/m?ab#top"},
    {"search_encodes_utf8", APP, SET_SEARCH, "q=\xE8\xAD\xB0",
     "https://app.talvoro.jp/m?q=%E8%AD%B0#top"},
    {"search_on_opaque_path", "mailto:a@b.jp", SET_SEARCH, "subject=x", "mailto:a@b.jp?subject=x"},
    // set_pathname
    {"pathname_replaces_path", APP, SET_PATHNAME, "/a/b", "https://app.talvoro.jp/a/b?x=1#top"},
    {"pathname_adds_leading_slash", APP, SET_PATHNAME, "a/b", "https://app.talvoro.jp/a/b?x=1#top"},
    {"pathname_resolves_dot_segments", APP, SET_PATHNAME, "/a/../../b/./c",
     "https://app.talvoro.jp/b/c?x=1#top"},
    {"pathname_resolves_encoded_dot_segments", APP, SET_PATHNAME, "/%2e%2E/x",
     "https://app.talvoro.jp/x?x=1#top"},
    {"pathname_encodes_question_mark_and_hash", APP, SET_PATHNAME, "/a?b#c",
     "https://app.talvoro.jp/a%3Fb%23c?x=1#top"},
    {"pathname_backslash_is_slash_when_special", APP, SET_PATHNAME, "\\a\\b",
     "https://app.talvoro.jp/a/b?x=1#top"},
    {"pathname_backslash_kept_when_not_special", "sc://h/p", SET_PATHNAME, "\\a", "sc://h/\\a"},
    {"pathname_empty_special_is_root", APP, SET_PATHNAME, "", "https://app.talvoro.jp/?x=1#top"},
    {"pathname_empty_non_special_is_empty", "sc://h/p", SET_PATHNAME, "", "sc://h"},
    {"pathname_leading_empty_segment_without_host", "sc:/p", SET_PATHNAME, "//x", "sc:/.//x"},
    // set_hash
    {"hash_sets_fragment", APP, SET_HASH, "notes", "https://app.talvoro.jp/m?x=1#notes"},
    {"hash_strips_one_hash", APP, SET_HASH, "##notes", "https://app.talvoro.jp/m?x=1##notes"},
    {"hash_empty_removes_fragment", APP, SET_HASH, "", "https://app.talvoro.jp/m?x=1"},
    {"hash_lone_hash_leaves_empty_fragment", APP, SET_HASH, "#", "https://app.talvoro.jp/m?x=1#"},
    {"hash_encodes_fragment_set", APP, SET_HASH, "a b<`",
     "https://app.talvoro.jp/m?x=1#a%20b%3C%60"},
    // set_host and set_hostname
    {"host_with_port", APP, SET_HOST, "evil.example:8080", "https://evil.example:8080/m?x=1#top"},
    {"host_default_port_dropped", APP, SET_HOST, "evil.example:443",
     "https://evil.example/m?x=1#top"},
    {"host_empty_on_special_ignored", APP, SET_HOST, "", APP},
    {"host_invalid_ignored", APP, SET_HOST, "a b", APP},
    {"host_bad_port_still_sets_host", APP, SET_HOST, "evil.example:65536",
     "https://evil.example/m?x=1#top"},
    {"host_stops_at_path", APP, SET_HOST, "evil.example/x", "https://evil.example/m?x=1#top"},
    {"hostname_with_port_ignored", APP, SET_HOSTNAME, "evil.example:8080", APP},
    {"hostname_sets_host", APP, SET_HOSTNAME, "EVIL.example", "https://evil.example/m?x=1#top"},
    {"hostname_idn", APP, SET_HOSTNAME, "\xE4\xBC\x9A\xE8\xAD\xB0.jp",
     "https://xn--6oqw48l.jp/m?x=1#top"},
    {"host_on_file_drops_localhost", "file://h/p", SET_HOST, "localhost", "file:///p"},
    // set_port
    {"port_sets_port", APP, SET_PORT, "8443", "https://app.talvoro.jp:8443/m?x=1#top"},
    {"port_default_dropped", "https://app.talvoro.jp:8443/", SET_PORT, "443",
     "https://app.talvoro.jp/"},
    {"port_empty_removes_port", "https://app.talvoro.jp:8443/", SET_PORT, "",
     "https://app.talvoro.jp/"},
    {"port_trailing_garbage_ignored", APP, SET_PORT, "8443abc",
     "https://app.talvoro.jp:8443/m?x=1#top"},
    {"port_not_a_number_ignored", APP, SET_PORT, "abc", APP},
    {"port_out_of_range_ignored", APP, SET_PORT, "65536", APP},
    {"port_on_file_ignored", "file:///p", SET_PORT, "8080", "file:///p"},
    // set_protocol
    {"protocol_special_to_special", APP, SET_PROTOCOL, "http", "http://app.talvoro.jp/m?x=1#top"},
    {"protocol_with_colon_and_rest", APP, SET_PROTOCOL, "wss:ignored",
     "wss://app.talvoro.jp/m?x=1#top"},
    {"protocol_special_to_non_special_ignored", APP, SET_PROTOCOL, "talvoro", APP},
    {"protocol_non_special_to_special_ignored", "sc://h/p", SET_PROTOCOL, "https", "sc://h/p"},
    {"protocol_new_default_port_dropped", "http://h:443/", SET_PROTOCOL, "https", "https://h/"},
    {"protocol_invalid_ignored", APP, SET_PROTOCOL, "ht tp", APP},
    // set_username and set_password
    {"username_encoded", APP, SET_USERNAME, "a b:@",
     "https://a%20b%3A%40@app.talvoro.jp/m?x=1#top"},
    {"username_keeps_tab_encoded", APP, SET_USERNAME, "a\tb",
     "https://a%09b@app.talvoro.jp/m?x=1#top"},
    {"username_on_file_ignored", "file:///p", SET_USERNAME, "u", "file:///p"},
    {"password_alone", APP, SET_PASSWORD, "p@ss", "https://:p%40ss@app.talvoro.jp/m?x=1#top"},
    {"password_cleared", "https://u:p@h/", SET_PASSWORD, "", "https://u@h/"},
};

class Setters : public testing::TestWithParam<SetterCase> {};

TEST_P(Setters, ProduceTheExpectedHref) {
  const SetterCase& c = GetParam();
  const auto apply = [&] {
    if (auto url = parse(c.href)) c.set(*url, c.value);
  };
  if (talvoro::url::testing_support::skip_for_system_idna(apply)) {
    GTEST_SKIP() << talvoro::url::testing_support::WINE_IDNA_REASON;
  }
  auto url = parse(c.href);
  ASSERT_TRUE(url) << c.href;
  c.set(*url, c.value);
  EXPECT_EQ(url->href(), c.expected);
  // Whatever a setter produced must read back as the same URL.
  const auto again = parse(url->href());
  ASSERT_TRUE(again) << url->href();
  EXPECT_EQ(*again, *url);
}

INSTANTIATE_TEST_SUITE_P(Table, Setters, testing::ValuesIn(SETTER_CASES),
                         talvoro::url::testing_support::CaseName());

TEST(SetPathname, RefusesOpaquePaths) {
  auto url = parse("mailto:someone@talvoro.jp");
  ASSERT_TRUE(url);
  const auto result = url->set_pathname("/x");
  EXPECT_FALSE(result);
  EXPECT_EQ(url->href(), "mailto:someone@talvoro.jp");
}

TEST(SetHref, ReplacesOnlyWhenTheInputParses) {
  auto url = parse(APP);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->set_href("https://app.talvoro.jp/other"));
  EXPECT_EQ(url->href(), "https://app.talvoro.jp/other");
  const auto failed = url->set_href("/relative");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(url->href(), "https://app.talvoro.jp/other");
}

TEST(SetSearch, GettersFollowTheNewComponents) {
  auto url = parse("https://app.talvoro.jp:8443/m#top");
  ASSERT_TRUE(url);
  url->set_search("a=1");
  EXPECT_EQ(url->search(), "?a=1");
  EXPECT_EQ(url->query(), "a=1");
  EXPECT_EQ(url->hash(), "#top");
  EXPECT_EQ(url->pathname(), "/m");
  EXPECT_EQ(url->port(), "8443");
  url->set_hash("");
  url->set_search("");
  EXPECT_EQ(url->query(), std::nullopt);
  EXPECT_EQ(url->fragment(), std::nullopt);
  EXPECT_EQ(url->href(), "https://app.talvoro.jp:8443/m");
}

}  // namespace
