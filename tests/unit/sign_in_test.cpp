// The pure steps of the desktop sign-in: PKCE values, the two URLs built from
// them, and reading the code out of a callback URL.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/lib/sign_in.hpp"

namespace talvoro {
namespace {

constexpr std::string_view BASE64URL_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool is_pkce_text(const std::string& text) {
  return text.size() == 43 && text.find_first_not_of(BASE64URL_ALPHABET) == std::string::npos;
}

TEST(Pkce, Rfc7636AppendixBChallenge) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAreWellFormedAndDistinct) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 64; ++i) {
    auto pair = new_pkce_pair();
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_TRUE(is_pkce_text(pair->verifier)) << pair->verifier;
    EXPECT_TRUE(is_pkce_text(pair->challenge)) << pair->challenge;
    EXPECT_EQ(pair->challenge, code_challenge(pair->verifier));
    verifiers.insert(pair->verifier);
  }
  EXPECT_EQ(verifiers.size(), 64u);
}

struct UrlRow {
  std::string input;
  std::string expected;
};

class SignInUrl : public ::testing::TestWithParam<UrlRow> {};

TEST_P(SignInUrl, AppendsClientThenChallenge) {
  auto login = url::parse(GetParam().input);
  ASSERT_TRUE(login);
  EXPECT_EQ(sign_in_url(*login, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM").href(),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, SignInUrl,
    ::testing::Values(
        UrlRow{"https://app.talvoro.jp/api/auth/cognito/login",
               "https://app.talvoro.jp/api/auth/cognito/login?client=desktop"
               "&app_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
        UrlRow{"https://app.talvoro.jp/api/auth/cognito/login?",
               "https://app.talvoro.jp/api/auth/cognito/login?client=desktop"
               "&app_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
        UrlRow{"https://app.talvoro.jp/api/auth/cognito/login?next=%2Fmeetings",
               "https://app.talvoro.jp/api/auth/cognito/login?next=%2Fmeetings&client=desktop"
               "&app_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
        // A page's own "client" stays, and ours follows it.
        UrlRow{"https://app.talvoro.jp/api/auth/cognito/login?client=web",
               "https://app.talvoro.jp/api/auth/cognito/login?client=web&client=desktop"
               "&app_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
        // Existing pairs keep their text; the fragment stays last.
        UrlRow{"https://app.talvoro.jp/api/auth/cognito/login?a=b+c&flag#top",
               "https://app.talvoro.jp/api/auth/cognito/login?a=b+c&flag&client=desktop"
               "&app_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM#top"}));

struct ExchangeRow {
  std::string code;
  std::string expected_query;
};

class ExchangeUrl : public ::testing::TestWithParam<ExchangeRow> {};

TEST_P(ExchangeUrl, CarriesCodeThenVerifierFormEncoded) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(exchange_url(GetParam().code, verifier).href(),
            "https://app.talvoro.jp/api/auth/desktop/exchange?" + GetParam().expected_query +
                "&verifier=" + verifier);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExchangeUrl,
    ::testing::Values(ExchangeRow{"9f8e7d6c-5b4a-3210-fedc-ba9876543210",
                                  "code=9f8e7d6c-5b4a-3210-fedc-ba9876543210"},
                      ExchangeRow{"", "code="},
                      // Characters that would start another pair or end the query are encoded.
                      ExchangeRow{"a b&verifier=x#y", "code=a+b%26verifier%3Dx%23y"},
                      ExchangeRow{"%zz", "code=%25zz"},
                      ExchangeRow{std::string("a\0b\n", 4), "code=a%00b%0A"},
                      ExchangeRow{"\xe3\x81\x82", "code=%E3%81%82"}));

struct CallbackRow {
  std::string name;
  std::string callback;
  std::optional<std::string> code;
};

class CallbackCode : public ::testing::TestWithParam<CallbackRow> {};

TEST_P(CallbackCode, Reads) {
  const auto& row = GetParam();
  auto code = callback_code(row.callback);
  ASSERT_EQ(code.has_value(), row.code.has_value()) << row.callback.substr(0, 80);
  if (code) {
    EXPECT_EQ(*code, *row.code);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackCode,
    ::testing::Values(
        CallbackRow{"plain", "talvoro://callback?code=abc", "abc"},
        CallbackRow{"encoded_name", "talvoro://callback?c%6Fde=abc", "abc"},
        CallbackRow{"first_of_two", "talvoro://callback?code=first&code=second", "first"},
        CallbackRow{"after_other_pairs", "talvoro://callback?state=s&code=abc", "abc"},
        CallbackRow{"empty_value", "talvoro://callback?code=", ""},
        CallbackRow{"no_equals", "talvoro://callback?code", ""},
        CallbackRow{"decoded_value", "talvoro://callback?code=a+b%20c%2B", "a b c+"},
        CallbackRow{"any_host_and_path", "talvoro://elsewhere.example/x/y?code=abc", "abc"},
        CallbackRow{"no_host", "talvoro:callback?code=abc", "abc"},
        CallbackRow{"upper_case_scheme", "TALVORO://callback?code=abc", "abc"},
        CallbackRow{"fragment_ignored", "talvoro://callback?code=abc#code=other", "abc"},
        CallbackRow{"only_in_fragment", "talvoro://callback#?code=abc", std::nullopt},
        CallbackRow{"other_case_name", "talvoro://callback?Code=abc", std::nullopt},
        CallbackRow{"encoded_equals", "talvoro://callback?code%3Dabc", std::nullopt},
        CallbackRow{"no_query", "talvoro://callback", std::nullopt},
        CallbackRow{"empty_query", "talvoro://callback?", std::nullopt},
        CallbackRow{"https_scheme", "https://app.talvoro.jp/?code=abc", std::nullopt},
        CallbackRow{"longer_scheme", "talvoro-x://callback?code=abc", std::nullopt},
        CallbackRow{"prefixed_scheme", "xtalvoro://callback?code=abc", std::nullopt}),
    [](const auto& test) { return test.param.name; });

// Whatever arrives on a command line or in an event: nothing here may crash, and
// what has no code pair is not taken for one.
INSTANTIATE_TEST_SUITE_P(
    Hostile, CallbackCode,
    ::testing::Values(
        CallbackRow{"empty", "", std::nullopt},
        CallbackRow{"no_scheme", "callback?code=abc", std::nullopt},
        CallbackRow{"words", "not a url", std::nullopt},
        CallbackRow{"bad_host", "talvoro://[::1/?code=abc", std::nullopt},
        CallbackRow{"nul_in_scheme", std::string("talv\0oro://cb?code=abc", 22), std::nullopt},
        CallbackRow{"bad_percent_name", "talvoro://cb?c%6=abc&%zz=1", std::nullopt},
        CallbackRow{"bad_percent_value", "talvoro://cb?code=%zz%4", "%zz%4"},
        CallbackRow{"nul_in_value", std::string("talvoro://cb?code=a\0b", 21),
                    std::string("a\0b", 3)},
        CallbackRow{"controls_around", "\x01\x1ftalvoro://cb?code=abc\x7f\x1f ", "abc\x7f"},
        CallbackRow{"tab_and_newline", "talvoro://cb?co\nde=a\tbc", "abc"},
        CallbackRow{"invalid_utf8", "talvoro://cb?code=%FF", "\xef\xbf\xbd"},
        CallbackRow{"megabyte_without_code", "talvoro://cb?state=" + std::string(1 << 20, 'a'),
                    std::nullopt},
        CallbackRow{"megabyte_of_percent_signs", "talvoro://cb?x=" + std::string(1 << 20, '%'),
                    std::nullopt}),
    [](const auto& test) { return test.param.name; });

// The code is passed on with whatever length it has; the exchange endpoint judges it.
TEST(CallbackCodeLength, AMegabyteCodeComesThroughWhole) {
  const std::string code(1 << 20, 'c');
  EXPECT_EQ(callback_code("talvoro://cb?code=" + code), code);
}

}  // namespace
}  // namespace talvoro
