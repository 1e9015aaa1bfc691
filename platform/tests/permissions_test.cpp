/*
 * Holds the rules that decide whether a page may call a command against tables of examples. The
 * tests go from the parts to the whole: first plain wildcard matching, then matching a page's URL
 * against a remote pattern, and last the decision over a list of grants, where command, window
 * label and page must all fit the same grant. The tests share no state, and each failing table row
 * prints its own pattern and text.
 */
#include "platform/core/permissions.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Glob, Table) {
  // '*' stands for any run of characters, including none, while '?' needs exactly one: "m?in"
  // matches "main" but not "min". Case counts. The row with sixteen a's can fail only at the final
  // 'b', after the stars have had many ways to split the text.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"*", "", true},
      {"*", "anything", true},
      {"ma*", "main", true},
      {"*in", "main", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"https://*", "https://x", true},
      {"https://*", "http://x", false},
      {"mailto:*", "mailto:a@b", true},
      {"", "", true},
      {"", "x", false},
      {"**", "x", true},
      {"a*a*a*a*b", "aaaaaaaaaaaaaaaa", false},
      // A '*' of the text under a '*' of the pattern is still matched by the wildcard.
      {"*", "*x", true},
      {"/*", "/*a", true},
      {"a*", "a*", true},
      {"*b", "*ab", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(RemotePattern, OriginMustMatchExactly) {
  struct Case {
    const char* pattern;
    const char* page;
    bool match;
  } cases[] = {
      {"https://app.example", "https://app.example/", true},
      {"https://app.example", "https://app.example/?q#f", true},
      {"https://app.example", "https://app.example/x", false},
      {"https://app.example/*", "https://app.example/x/y?z#w", true},
      {"https://app.example/*", "https://APP.example:443/x", true},
      {"https://app.example/*", "https://app.example:444/x", false},
      {"https://app.example/*", "http://app.example/x", false},
      {"https://app.example/*", "https://app.example.evil/x", false},
      {"https://app.example/*", "https://app.example@evil.example/x", false},
      {"https://app.example/*", "https://evil.example/https://app.example/", false},
      {"https://app.example/*", "https://a.app.example/", false},
      {"https://app.example/*", "not a url", false},
      {"http://127.0.0.1:8123/*", "http://127.0.0.1:8123/page", true},
      {"http://127.0.0.1:8123/*", "http://127.0.0.1/page", false},
      {"app.example/*", "https://app.example/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_pattern_matches(c.pattern, c.page), c.match) << c.pattern << " ~ " << c.page;
  }
}

TEST(Grants, WindowPatternAndContextBothDecide) {
  std::vector<Grant> grants = {
      {"cmd", "main", true, {"https://app.example", "https://app.example/*"}},
      {"local_only", "main", true, {}},
      {"any_window", "*", false, {"https://app.example/*"}},
  };
  auto allowed = [&](const char* command, const char* window, const char* page) {
    return call_permitted(grants, Invocation{command, Json::object(), window, page});
  };
  EXPECT_TRUE(allowed("cmd", "main", "https://app.example/a"));
  EXPECT_TRUE(allowed("cmd", "main", "local://localhost/index.html"));
  EXPECT_FALSE(allowed("cmd", "other", "https://app.example/a"));
  EXPECT_FALSE(allowed("cmd", "main", "https://other.example/a"));
  EXPECT_TRUE(allowed("local_only", "main", "local://localhost/"));
  EXPECT_FALSE(allowed("local_only", "main", "https://app.example/"));
  EXPECT_TRUE(allowed("any_window", "second", "https://app.example/"));
  EXPECT_FALSE(allowed("any_window", "second", "local://localhost/"));
  EXPECT_FALSE(allowed("unknown", "main", "https://app.example/"));
  EXPECT_FALSE(allowed("Cmd", "main", "https://app.example/"));
}

}  // namespace
}  // namespace platform
