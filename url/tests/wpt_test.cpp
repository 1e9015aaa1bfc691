// Conformance: every case of the web-platform-tests URL data, run against this library.
//
// The data directory is $TALVORO_WPT_URL_DIR, else shared/wpt-url next to the repository. Missing
// data is a failure, not a skip. Cases that cannot apply to this library are listed in SKIPPED
// (or, for percent-encoding.json, are the outputs for a non-UTF-8 document encoding).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "url/idna.hpp"
#include "url/tests/system_idna.hpp"
#include "url/url.hpp"

namespace {

using nlohmann::json;
using talvoro::url::Url;

// A case that does not apply here, and why. unless_unicode: the case runs after all when the
// UTS #46 tables in use are at least that Unicode version.
struct Skip {
  std::string_view file;
  std::string_view input;
  std::string_view reason;
  std::string_view unless_unicode;
};

// The expected outputs of these follow the UTS #46 mapping table of Unicode 15.1, where these
// code points changed status. ICU before 74 ships the Unicode 15.0 table and the system ICU
// decides, so they are skipped only while the IDNA library's tables are older than that.
constexpr std::array SKIPPED = {
    Skip{"toascii.json", "look\u180Eout.net", "U+180E: disallowed before 15.1, now ignored",
         "15.1"},
    Skip{"toascii.json", "look\u206Bout.net", "U+206B: disallowed before 15.1, now ignored",
         "15.1"},
    Skip{"toascii.json", "\u04C0.com", "U+04C0: disallowed before 15.1, now mapped", "15.1"},
    Skip{"toascii.json", "\U0002F868.com", "U+2F868: disallowed before 15.1, now mapped", "15.1"},
    Skip{"toascii.json", "\u2183.com", "U+2183: disallowed before 15.1, now mapped", "15.1"},
    Skip{"toascii.json", "\u1E9E.com", "U+1E9E: mapped to \"ss\" before 15.1, now to U+00DF",
         "15.1"},
    Skip{"toascii.json", "\u1E9E.foo.com", "U+1E9E: mapped to \"ss\" before 15.1, now to U+00DF",
         "15.1"},
};

// Compares "major.minor" version strings numerically; an unknown version ("") is never newer.
bool version_at_least(std::string_view have, std::string_view want) {
  auto split = [](std::string_view v) {
    const size_t dot = v.find('.');
    const int major = std::atoi(std::string(v.substr(0, dot)).c_str());
    const int minor =
        dot == std::string_view::npos ? 0 : std::atoi(std::string(v.substr(dot + 1)).c_str());
    return std::pair(major, minor);
  };
  return !have.empty() && split(have) >= split(want);
}

// Returns the reason when the case is skipped, or nullptr when it runs.
const Skip* find_skip(std::string_view file, std::string_view input) {
  static const std::string unicode = talvoro::url::detail::uts46_unicode_version();
  for (const Skip& s : SKIPPED) {
    if (s.file != file || s.input != input) continue;
    if (!s.unless_unicode.empty() && version_at_least(unicode, s.unless_unicode)) return nullptr;
    return &s;
  }
  return nullptr;
}

bool is_skipped(std::string_view file, std::string_view input) {
  const Skip* skip = find_skip(file, input);
  if (skip == nullptr) return false;
  std::cout << "[wpt] skipped " << file << " <" << input << ">: " << skip->reason
            << " (UTS #46 tables here: Unicode " << talvoro::url::detail::uts46_unicode_version()
            << ")\n";
  return true;
}

// Under Wine, a case whose work reaches the platform's IDNA is skipped (see system_idna.hpp).
template <class Work>
bool skipped_for_system_idna(std::string_view file, std::string_view what, Work&& work) {
  if (!talvoro::url::testing_support::skip_for_system_idna(work)) return false;
  std::cout << "[wpt] skipped " << file << " <" << what
            << ">: " << talvoro::url::testing_support::WINE_IDNA_REASON << "\n";
  return true;
}

std::string data_dir() {
  if (const char* env = std::getenv("TALVORO_WPT_URL_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
  return TALVORO_URL_DEFAULT_WPT_DIR;
}

// Loads one data file; an unreadable or malformed file fails the calling test.
bool load(const std::string& name, json& out) {
  const std::string path = data_dir() + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "WPT data missing: " << path << " (set TALVORO_WPT_URL_DIR)";
    return false;
  }
  out = json::parse(in, nullptr, false);
  if (out.is_discarded()) {
    ADD_FAILURE() << "WPT data is not valid JSON: " << path;
    return false;
  }
  return true;
}

using Getter = std::function<std::string(const Url&)>;

const std::map<std::string, Getter>& getters() {
  static const std::map<std::string, Getter> g = {
      {"href", [](const Url& u) { return u.href(); }},
      {"origin", [](const Url& u) { return u.origin(); }},
      {"protocol", [](const Url& u) { return std::string(u.protocol()); }},
      {"username", [](const Url& u) { return std::string(u.username()); }},
      {"password", [](const Url& u) { return std::string(u.password()); }},
      {"host", [](const Url& u) { return std::string(u.host()); }},
      {"hostname", [](const Url& u) { return std::string(u.hostname()); }},
      {"port", [](const Url& u) { return std::string(u.port()); }},
      {"pathname", [](const Url& u) { return std::string(u.pathname()); }},
      {"search", [](const Url& u) { return std::string(u.search()); }},
      {"hash", [](const Url& u) { return std::string(u.hash()); }},
  };
  return g;
}

using Setter = std::function<void(Url&, std::string_view)>;

const std::map<std::string, Setter>& setters() {
  static const std::map<std::string, Setter> s = {
      {"href", [](Url& u, std::string_view v) { (void)u.set_href(v); }},
      {"protocol", [](Url& u, std::string_view v) { u.set_protocol(v); }},
      {"username", [](Url& u, std::string_view v) { u.set_username(v); }},
      {"password", [](Url& u, std::string_view v) { u.set_password(v); }},
      {"host", [](Url& u, std::string_view v) { u.set_host(v); }},
      {"hostname", [](Url& u, std::string_view v) { u.set_hostname(v); }},
      {"port", [](Url& u, std::string_view v) { u.set_port(v); }},
      {"pathname", [](Url& u, std::string_view v) { (void)u.set_pathname(v); }},
      {"search", [](Url& u, std::string_view v) { u.set_search(v); }},
      {"hash", [](Url& u, std::string_view v) { u.set_hash(v); }},
  };
  return s;
}

// Escapes control bytes so a failing input can be read (and pasted back) from the log.
std::string show(std::string_view s) {
  std::ostringstream out;
  out << '<';
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      static constexpr char hex_digits[] = "0123456789ABCDEF";
      out << "\\x" << hex_digits[b >> 4] << hex_digits[b & 0xF];
    } else {
      out << c;
    }
  }
  out << '>';
  return out.str();
}

struct Tally {
  int run = 0;
  int skipped = 0;
  void report(std::string_view file) const {
    std::cout << "[wpt] " << file << ": " << run << " cases run, " << skipped << " skipped\n";
  }
};

// A string field of a case, or nothing when it is absent or null: then it is not tested.
std::optional<std::string> string_field(const json& t, const char* key) {
  const auto it = t.find(key);
  if (it == t.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ADD_FAILURE() << "field " << key << " is neither a string nor null: " << t.dump();
    return std::nullopt;
  }
  return it->get<std::string>();
}

// "failure": true marks a case that must not parse; absent, null or false, it must.
bool expects_failure(const json& t) {
  const auto it = t.find("failure");
  return it != t.end() && it->is_boolean() && it->get<bool>();
}

// Bases of every kind: opaque paths, special and non-special hierarchical, file.
constexpr std::array OTHER_BASES = {"about:blank", "sc:opaque", "https://example.com/dir/file?q#f",
                                    "sc://host/dir/file", "file:///C:/dir/file"};
constexpr std::array OPAQUE_PATH_BASES = {"about:blank", "sc:opaque"};

bool parses_against(const std::string& input, const char* base_text) {
  const auto base = talvoro::url::parse(base_text);
  return base && talvoro::url::parse(input, &*base).has_value();
}

// A failure without a base may also say how the input fares with one ("relativeTo"):
// "any-base", it parses against every base; "non-opaque-path-base", against some base without an
// opaque path, so against an opaque path it still fails. Absent, the case says nothing about
// other bases and nothing more is checked.
void check_failure_relative_to(const json& t, const std::string& input) {
  const auto relative_to = string_field(t, "relativeTo");
  if (!relative_to) return;
  if (*relative_to == "any-base") {
    for (const char* base : OTHER_BASES) {
      EXPECT_TRUE(parses_against(input, base)) << show(input) << " failed against " << base;
    }
  } else if (*relative_to == "non-opaque-path-base") {
    for (const char* base : OPAQUE_PATH_BASES) {
      EXPECT_FALSE(parses_against(input, base)) << show(input) << " parsed against " << base;
    }
  } else {
    ADD_FAILURE() << "unknown relativeTo " << show(*relative_to) << " for " << show(input);
  }
}

// The parsing a urltestdata.json case asks for, without checking anything.
void parse_as_the_case_does(const json& t) {
  const auto input = t.find("input");
  const auto base_text = t.find("base");
  std::optional<Url> base;
  if (base_text != t.end() && base_text->is_string()) {
    auto parsed = talvoro::url::parse(base_text->get<std::string>());
    if (!parsed) return;
    base = std::move(*parsed);
  }
  (void)talvoro::url::parse(input->get<std::string>(), base ? &*base : nullptr);
}

// Checks one urltestdata.json case; a mismatch is reported as a test failure.
void check_url_case(const json& t) {
  const auto input = string_field(t, "input");
  if (!input) {
    ADD_FAILURE() << "case without an input: " << t.dump();
    return;
  }
  const bool failure = expects_failure(t);
  std::optional<Url> base;
  if (const auto base_text = string_field(t, "base")) {
    auto parsed_base = talvoro::url::parse(*base_text);
    if (!parsed_base) {
      // Parsing against a base that does not parse fails, whatever the input.
      EXPECT_TRUE(failure) << "base " << show(*base_text) << " does not parse ("
                           << parsed_base.error() << "), yet input " << show(*input)
                           << " is expected to parse";
      return;
    }
    base = std::move(*parsed_base);
  }
  const std::string where =
      "input " + show(*input) + " base " + (base ? show(base->href()) : std::string("null"));
  auto url = talvoro::url::parse(*input, base ? &*base : nullptr);
  if (failure) {
    EXPECT_FALSE(url) << where << " parsed to " << (url ? url->href() : "");
    if (!base) check_failure_relative_to(t, *input);
    return;
  }
  ASSERT_TRUE(url) << where << " failed: " << url.error();
  for (const auto& [name, get] : getters()) {
    if (const auto expected = string_field(t, name.c_str())) {
      EXPECT_EQ(get(*url), *expected) << name << " of " << where;
    }
  }
  if (const auto expected = string_field(t, "searchParams")) {
    const auto params = talvoro::url::SearchParams::parse(url->query().value_or(""));
    EXPECT_EQ(params.serialize(), *expected) << where;
  }
  // A serialization must parse back to itself.
  auto again = talvoro::url::parse(url->href());
  ASSERT_TRUE(again) << "href of " << where << " does not re-parse: " << url->href();
  EXPECT_EQ(again->href(), url->href()) << "href of " << where << " is not stable";
}

TEST(WptUrlTestData, EveryCaseParsesAsExpected) {
  json data;
  if (!load("urltestdata.json", data)) return;
  Tally tally;
  for (const json& t : data) {
    if (!t.is_object()) continue;  // comments
    const auto input = t.find("input");
    if (input != t.end() && input->is_string() &&
        (is_skipped("urltestdata.json", input->get<std::string>()) ||
         skipped_for_system_idna("urltestdata.json", input->get<std::string>(),
                                 [&] { parse_as_the_case_does(t); }))) {
      ++tally.skipped;
      continue;
    }
    ++tally.run;
    check_url_case(t);
  }
  tally.report("urltestdata.json");
  EXPECT_GT(tally.run + tally.skipped, 800);
}

// The runner itself, on cases written in every shape the format allows.
TEST(WptUrlTestData, RunnerTakesEveryShapeOfCase) {
  const char* const cases[] = {
      R"({"input": "https://a.example/x", "base": null, "href": "https://a.example/x"})",
      R"({"input": "https://a.example/x", "href": "https://a.example/x"})",  // no base at all
      R"({"input": "y", "base": "https://a.example/x", "pathname": "/y", "origin": null})",
      R"({"input": "https://a.example/", "base": null, "failure": null, "search": ""})",
      R"({"input": "y", "base": "not a url", "failure": true})",
      R"({"input": "https://a.example/", "base": "https://[", "failure": true})",
      R"({"input": "a", "base": null, "failure": true, "relativeTo": "non-opaque-path-base"})",
      R"({"input": "#x", "base": null, "failure": true, "relativeTo": "any-base"})",
      R"({"input": "https://[", "base": null, "failure": true})",
      // Fails without a base, parses against most: without relativeTo that is not checked.
      R"({"input": "a", "base": null, "failure": true})",
      R"({"input": "https://a.example/?a=1", "base": null, "searchParams": "a=1", "hash": null})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    check_url_case(json::parse(text));
  }
}

TEST(WptUrlTestData, RunnerReportsCasesThatDoNotHold) {
  const char* const cases[] = {
      R"({"input": "y", "base": "not a url", "href": "y"})",  // a bad base cannot give a URL
      R"({"input": "y", "base": "not a url"})",
      R"({"input": "https://[", "base": null, "failure": true, "relativeTo": "any-base"})",
      R"({"input": "a", "base": null, "failure": true, "relativeTo": "some-base"})",
      R"({"input": "https://a.example/x", "base": null, "pathname": "/y"})",
      R"({"input": "https://a.example/x", "base": null, "pathname": 1})",
      R"({"base": null, "href": "https://a.example/"})",
  };
  for (const char* text : cases) {
    ::testing::TestPartResultArray reported;
    {
      const ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
      check_url_case(json::parse(text));
    }
    EXPECT_GT(reported.size(), 0) << "no failure reported for " << text;
  }
}

void check_toascii_case(const json& t) {
  const std::string input = t.at("input").get<std::string>();
  const bool fails = t.at("output").is_null();
  const std::string output = fails ? "" : t.at("output").get<std::string>();
  auto url = talvoro::url::parse("https://" + input + "/x");
  if (fails) {
    EXPECT_FALSE(url) << show(input) << " gave host " << (url ? url->host() : "");
  } else if (url) {
    EXPECT_EQ(url->host(), output) << show(input);
    EXPECT_EQ(url->hostname(), output) << show(input);
    EXPECT_EQ(url->pathname(), "/x") << show(input);
    EXPECT_EQ(url->href(), "https://" + output + "/x") << show(input);
  } else {
    ADD_FAILURE() << show(input) << " failed: " << url.error();
  }
  // Through the setters the value either replaces the host or leaves "x".
  const std::string expected = fails ? "x" : output;
  Url via_host = *talvoro::url::parse("https://x/x");
  via_host.set_host(input);
  EXPECT_EQ(via_host.host(), expected) << "set_host " << show(input);
  Url via_hostname = *talvoro::url::parse("https://x/x");
  via_hostname.set_hostname(input);
  EXPECT_EQ(via_hostname.hostname(), expected) << "set_hostname " << show(input);
}

TEST(WptToAscii, EveryCaseMapsAsExpected) {
  json data;
  if (!load("toascii.json", data)) return;
  Tally tally;
  for (const json& t : data) {
    if (!t.is_object()) continue;
    const std::string input = t.at("input").get<std::string>();
    if (is_skipped("toascii.json", input) || skipped_for_system_idna("toascii.json", input, [&] {
          (void)talvoro::url::parse("https://" + input + "/x");
        })) {
      ++tally.skipped;
      continue;
    }
    ++tally.run;
    check_toascii_case(t);
  }
  tally.report("toascii.json");
  EXPECT_GT(tally.run + tally.skipped, 80);
}

// The data gives the query's expected encoding per document encoding; the fragment always uses
// UTF-8. This library is a UTF-8 parser, so only the "utf-8" outputs apply: every other
// encoding's output is counted as skipped with that reason.
TEST(WptPercentEncoding, Utf8OutputsMatch) {
  json data;
  if (!load("percent-encoding.json", data)) return;
  Tally tally;
  for (const json& t : data) {
    if (!t.is_object()) continue;
    const std::string input = t.at("input").get<std::string>();
    for (const auto& [encoding, value] : t.at("output").items()) {
      if (encoding != "utf-8") {
        ++tally.skipped;
        std::cout << "[wpt] skipped percent-encoding " << show(input) << " as " << encoding
                  << ": non-UTF-8 query encoding is not supported (UTF-8 parser)\n";
        continue;
      }
      ++tally.run;
      const std::string expected = value.get<std::string>();
      auto url = talvoro::url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
      ASSERT_TRUE(url) << show(input);
      EXPECT_EQ(url->search(), "?" + expected) << show(input);
      EXPECT_EQ(url->hash(), "#" + expected) << show(input);
    }
  }
  tally.report("percent-encoding.json");
  EXPECT_GT(tally.run + tally.skipped, 5);
}

void check_setter_case(const std::string& attribute, const json& t) {
  const std::string href = t.at("href").get<std::string>();
  const std::string value = t.at("new_value").get<std::string>();
  auto url = talvoro::url::parse(href);
  ASSERT_TRUE(url) << "href does not parse: " << show(href);
  setters().at(attribute)(*url, value);
  for (const auto& [name, expected] : t.at("expected").items()) {
    EXPECT_EQ(getters().at(name)(*url), expected.get<std::string>())
        << name << " after setting " << attribute << " of " << show(href) << " to " << show(value);
  }
}

TEST(WptSetters, EveryCaseSetsAsExpected) {
  json data;
  if (!load("setters_tests.json", data)) return;
  Tally tally;
  for (const auto& [attribute, cases] : data.items()) {
    if (attribute == "comment") continue;
    ASSERT_TRUE(setters().count(attribute)) << "no setter for " << attribute;
    for (const json& t : cases) {
      const std::string href = t.at("href").get<std::string>();
      const auto apply = [&] {
        if (auto url = talvoro::url::parse(href)) {
          setters().at(attribute)(*url, t.at("new_value").get<std::string>());
        }
      };
      if (is_skipped("setters_tests.json", href + " " + attribute) ||
          skipped_for_system_idna("setters_tests.json", href + " " + attribute, apply)) {
        ++tally.skipped;
        continue;
      }
      ++tally.run;
      check_setter_case(attribute, t);
    }
  }
  tally.report("setters_tests.json");
  EXPECT_GT(tally.run + tally.skipped, 250);
}

}  // namespace
