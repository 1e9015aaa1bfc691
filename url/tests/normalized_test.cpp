// The one-pass path for normalized input must give exactly what the full parser gives, and take
// only input it can vouch for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "url/parser.hpp"
#include "url/serializer.hpp"
#include "url/url.hpp"

namespace {

namespace d = talvoro::url::detail;
using talvoro::url::Url;

// Every component and flag, so that two URLs with one wrong offset differ.
std::string fields(const Url& u) {
  std::string out;
  for (std::string_view part :
       {std::string_view(u.href()), u.protocol(), u.username(), u.password(), u.host(),
        u.hostname(), u.port(), u.pathname(), u.search(), u.hash()}) {
    out.append(part).push_back('|');
  }
  out += u.has_host() ? "host|" : "no host|";
  out += u.port_number() ? std::to_string(*u.port_number()) : "no port";
  out += u.query() ? "|query " + std::string(*u.query()) : "|no query";
  out += u.fragment() ? "|fragment " + std::string(*u.fragment()) : "|no fragment";
  out += u.has_opaque_path() ? "|opaque" : "|list";
  return out;
}

// When the shortcut gives a URL, the full parser gives the same one. Returns whether it did.
bool check_same_as_full(const std::string& input) {
  const auto shortcut = d::UrlBuilder::parse_normalized(input);
  if (!shortcut) return false;
  const auto full = d::parse_in_full(input, nullptr);
  EXPECT_TRUE(full) << input << " took the shortcut but does not parse: " << full.error();
  if (full) {
    EXPECT_EQ(fields(*shortcut), fields(*full)) << input;
  }
  return true;
}

const char* const NORMALIZED[] = {
    "https://app.talvoro.jp/",
    "https://app.talvoro.jp/meetings/123?tab=notes&client=desktop#top",
    "https://app.talvoro.jp/meetings?page=2&sort=-updated_at",
    "https://cdn.talvoro.jp/assets/app.4f3c2a.js",
    "wss://rt.talvoro.jp:8443/socket?token=eyJhbGciOiJIUzI1NiJ9.e30.sig",
    "http://localhost:1/",
    "https://a.example:80/",  // 80 is not https's default
    "ftp://files.example:0/pub/",
    "https://xn--ccke0b.example/%E8%AD%B0/..x/.x./...",
    "https://under_score.example/a//b|c;d=e@f?q=%zz&b=/?&c=%27#frag#more?",
    "https://app.talvoro.jp/search?q=%E8%AD%B0%E4%BA%8B%E9%8C%B2&lang=ja",
    "https://a.example/?",
    "https://a.example/#",
    "https://a.b-c.example/x?#",
};

TEST(Normalized, TakesTheShortcutWithTheFullParsersResult) {
  for (const char* input : NORMALIZED) {
    EXPECT_TRUE(check_same_as_full(input)) << input << " did not take the shortcut";
  }
}

// Input the full parser changes, or whose host it must parse as an address: the shortcut leaves
// each to it.
TEST(Normalized, LeavesWhatTheParserWouldChange) {
  const char* const inputs[] = {
      "HTTPS://a.example/",
      "https://A.example/",
      "https://a.example:443/",
      "wss://a.example:443/",
      "https://a.example:0443/",
      "https://a.example:/",
      "https://a.example:65536/",
      "https://a.example.",
      "https://a.example./",
      "https://a.example",
      "https://a.example?q",
      "https://1.2.3.4/",
      "https://a.0x1f/",
      "https://a.09/",
      "https://a.1/",
      "https://user@a.example/",
      "https://u:p@a.example/",
      "https://[::1]/",
      "https:///a.example/",
      "https://a.example/./x",
      "https://a.example/x/..",
      "https://a.example/%2e%2E/x",
      "https://a.example/x/.%2e?q",
      "https://a.example/a b",
      "https://a.example/a\tb",
      " https://a.example/",
      "https://a.example/ ",
      "https://a.example/\\x",
      "https://a.example/<x>",
      "https://a.example/`",
      "https://a.example/{}",
      "https://a.example/?'",
      "https://a.example/?\"",
      "https://a.example/#`",
      "https://a.example/#\x7F",
      "https://a.example/\xC3\xA9",
      "https://\xC3\xA9.example/",
      "https://a%41.example/",
      "file:///C:/x",
      "sc://a.example/",
      "https:a.example/",
      "https:/a.example/",
      "https://a.example/x^",
  };
  for (const char* input : inputs) {
    EXPECT_FALSE(d::UrlBuilder::parse_normalized(input)) << input << " took the shortcut";
  }
}

// Normalized URLs with random characters inserted or replaced, the ones that matter to some
// state of the parser: whatever the shortcut takes must parse identically in full.
TEST(Normalized, AgreesWithTheFullParserOnMutatedInput) {
  const std::string_view pool[] = {".",  "%", "%2e", "%2E", "2",  "e",    "@",        ":",  "/",
                                   "\\", "?", "#",   "'",   "\"", "`",    "<",        ">",  "{",
                                   "}",  "^", "|",   "[",   "]",  "0",    "9",        "A",  "Z",
                                   "_",  "-", " ",   "\t",  "\n", "\x7F", "\xC3\xA9", "0x", ":0"};
  std::mt19937 random(17);
  size_t taken = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string input = NORMALIZED[random() % std::size(NORMALIZED)];
    for (int edit = 1 + static_cast<int>(random() % 3); edit > 0; --edit) {
      const size_t at = random() % (input.size() + 1);
      const std::string_view what = pool[random() % std::size(pool)];
      if (random() % 2 == 0 && at < input.size()) {
        input.replace(at, 1, what);
      } else {
        input.insert(at, what);
      }
    }
    if (check_same_as_full(input)) ++taken;
  }
  // Both outcomes must have been exercised for the comparison to mean anything.
  EXPECT_GT(taken, 1000u);
  EXPECT_LT(taken, 29000u);
}

}  // namespace
