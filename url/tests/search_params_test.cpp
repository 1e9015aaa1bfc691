// SearchParams: the application/x-www-form-urlencoded parser and serializer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/tests/case_name.hpp"
#include "url/url.hpp"

namespace {

using talvoro::url::SearchParams;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
  std::string_view name;
  std::string_view input;
  Pairs pairs;
};

// gtest prints this for a failing row instead of the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
  *os << c.name;
}

const ParseCase PARSE_CASES[] = {
    {"percent_encoded_name", "c%6Fde=1", {{"code", "1"}}},
    {"plus_is_space", "q=a+b&c+d=e", {{"q", "a b"}, {"c d", "e"}}},
    {"encoded_plus_is_plus", "q=a%2Bb", {{"q", "a+b"}}},
    {"empty_sequences_dropped", "&&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
    {"missing_value_is_empty", "flag&a=", {{"flag", ""}, {"a", ""}}},
    {"first_equals_splits", "a==b=c", {{"a", "=b=c"}}},
    {"empty_name", "=x", {{"", "x"}}},
    {"repeated_names_kept_in_order", "a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
    {"question_mark_is_not_stripped", "?a=1", {{"?a", "1"}}},
    {"bad_escapes_kept", "a=%zz%&b=%4", {{"a", "%zz%"}, {"b", "%4"}}},
    {"utf8_decoded", "q=%E8%AD%B0%E4%BA%8B", {{"q", "\xE8\xAD\xB0\xE4\xBA\x8B"}}},
    {"invalid_utf8_replaced", "q=%FF%E8%AD", {{"q", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
    {"raw_invalid_utf8_replaced", "q=\xC3", {{"q", "\xEF\xBF\xBD"}}},
    {"base64url_unchanged", "t=ab-_Z09", {{"t", "ab-_Z09"}}},
    {"empty_input", "", {}},
};

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesThePairs) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(SearchParams::parse(c.input).pairs(), c.pairs);
}

INSTANTIATE_TEST_SUITE_P(Table, Parse, testing::ValuesIn(PARSE_CASES),
                         talvoro::url::testing_support::CaseName());

struct SerializeCase {
  std::string_view name;
  Pairs pairs;
  std::string_view serialized;
};

void PrintTo(const SerializeCase& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
  *os << c.name;
}

const SerializeCase SERIALIZE_CASES[] = {
    {"space_becomes_plus", {{"q", "a b"}}, "q=a+b"},
    {"plus_is_encoded", {{"q", "a+b"}}, "q=a%2Bb"},
    {"delimiters_encoded", {{"a&b", "c=d"}}, "a%26b=c%3Dd"},
    {"unreserved_kept", {{"k", "*-._"}}, "k=*-._"},
    {"base64url_kept", {{"token", "ab-_Z09"}}, "token=ab-_Z09"},
    {"form_set_encoded", {{"k", "!'()~"}}, "k=%21%27%28%29%7E"},
    {"slash_and_question_encoded", {{"next", "/a?b"}}, "next=%2Fa%3Fb"},
    {"utf8_encoded", {{"q", "\xE8\xAD\xB0"}}, "q=%E8%AD%B0"},
    {"empty_pairs", {{"", ""}, {"", ""}}, "=&="},
    {"no_pairs", {}, ""},
};

class Serialize : public testing::TestWithParam<SerializeCase> {};

TEST_P(Serialize, EncodesAsTheFormSerializer) {
  const SerializeCase& c = GetParam();
  SearchParams params;
  for (const auto& [name, value] : c.pairs) params.append(name, value);
  EXPECT_EQ(params.serialize(), c.serialized);
  // And the parser reads it back to the same pairs.
  EXPECT_EQ(SearchParams::parse(params.serialize()).pairs(), c.pairs);
}

INSTANTIATE_TEST_SUITE_P(Table, Serialize, testing::ValuesIn(SERIALIZE_CASES),
                         talvoro::url::testing_support::CaseName());

TEST(SearchParams, Lookups) {
  const auto params = SearchParams::parse("tab=notes&id=1&id=2&empty=");
  EXPECT_EQ(params.get("tab"), "notes");
  EXPECT_EQ(params.get("id"), "1");
  EXPECT_EQ(params.get("empty"), "");
  EXPECT_EQ(params.get("missing"), std::nullopt);
  EXPECT_EQ(params.get_all("id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(params.get_all("missing").empty());
  EXPECT_TRUE(params.has("empty"));
  EXPECT_FALSE(params.has("Tab"));  // names are case-sensitive
}

TEST(SearchParams, SetReplacesFirstAndRemovesTheRest) {
  auto params = SearchParams::parse("a=1&b=2&a=3");
  params.set("a", "x");
  EXPECT_EQ(params.serialize(), "a=x&b=2");
  params.set("c", "y");
  EXPECT_EQ(params.serialize(), "a=x&b=2&c=y");
  params.remove("b");
  EXPECT_EQ(params.serialize(), "a=x&c=y");
}

TEST(SearchParams, AppendStoresInvalidUtf8AsReplacement) {
  SearchParams params;
  params.append("n\xFF", "v\xC3");
  EXPECT_EQ(params.pairs().front().first, "n\xEF\xBF\xBD");
  EXPECT_EQ(params.serialize(), "n%EF%BF%BD=v%EF%BF%BD");
}

TEST(SearchParams, AppendingToAnExistingQuery) {
  auto url = talvoro::url::parse("https://app.talvoro.jp/meetings/123?tab=notes#top");
  ASSERT_TRUE(url);
  auto params = SearchParams::parse(url->query().value_or(""));
  params.append("client", "desktop");
  params.append("next", "/m/1?x=a b");
  url->set_search(params.serialize());
  EXPECT_EQ(url->href(),
            "https://app.talvoro.jp/meetings/123?tab=notes&client=desktop&next=%2Fm%2F1%3Fx%3Da+b"
            "#top");
  EXPECT_EQ(SearchParams::parse(*url->query()).get("next"), "/m/1?x=a b");
}

TEST(SearchParams, QueryOfAUrlWithoutOneIsEmpty) {
  auto url = talvoro::url::parse("https://app.talvoro.jp/");
  ASSERT_TRUE(url);
  auto params = SearchParams::parse(url->query().value_or(""));
  EXPECT_EQ(params.size(), 0U);
  params.append("a", "1");
  url->set_search(params.serialize());
  EXPECT_EQ(url->href(), "https://app.talvoro.jp/?a=1");
}

}  // namespace
