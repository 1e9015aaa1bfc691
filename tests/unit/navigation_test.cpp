// The navigation decision, row by row: which targets stay in the window, which go
// to the system and which are dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/lib/navigation.hpp"

namespace talvoro {
namespace {

using enum NavigationVerdict;

const std::vector<std::string_view> SIGN_IN_DOMAINS = {"amazoncognito.com", "auth.talvoro.jp"};

struct Row {
  std::string target;
  NavigationVerdict verdict;
};

std::string verdict_name(NavigationVerdict verdict) {
  switch (verdict) {
    case Show:
      return "Show";
    case StartSignIn:
      return "StartSignIn";
    case OpenAdminOutside:
      return "OpenAdminOutside";
    case OpenOutside:
      return "OpenOutside";
    case Drop:
      return "Drop";
  }
  return "?";
}

NavigationVerdict classify(const std::string& target, const std::string& origin) {
  auto parsed = url::parse(target);
  EXPECT_TRUE(parsed) << target << " does not parse";
  if (!parsed) return Drop;
  return classify_navigation(*parsed, *url::parse(origin), SIGN_IN_DOMAINS);
}

class ProductionOrigin : public ::testing::TestWithParam<Row> {};

TEST_P(ProductionOrigin, Decides) {
  const Row& row = GetParam();
  EXPECT_EQ(verdict_name(classify(row.target, "https://app.talvoro.jp")), verdict_name(row.verdict))
      << row.target;
}

INSTANTIATE_TEST_SUITE_P(
    NonWebSchemes, ProductionOrigin,
    ::testing::Values(
        Row{"about:blank", Drop}, Row{"about:srcdoc", Drop}, Row{"data:text/html,<p>hi</p>", Drop},
        Row{"blob:https://app.talvoro.jp/9f0c7a1e-2b6d-4c1a-8e1f-3d2b1a0c9e8f", Drop},
        Row{"file:///C:/Users/me/notes.html", Drop}, Row{"javascript:alert(document.cookie)", Drop},
        Row{"tel:+81-3-1234-5678", Drop}, Row{"talvoro://callback?code=X", Drop},
        Row{"talvoro:callback?code=X", Drop}, Row{"ftp://app.talvoro.jp/", Drop},
        Row{"wss://app.talvoro.jp/socket", Drop}, Row{"wss://auth.talvoro.jp/", Drop}));

INSTANTIATE_TEST_SUITE_P(
    SameOrigin, ProductionOrigin,
    ::testing::Values(Row{"https://app.talvoro.jp", Show}, Row{"https://app.talvoro.jp/", Show},
                      Row{"https://app.talvoro.jp/meetings?tab=1#top", Show},
                      Row{"https://app.talvoro.jp:443/meetings", Show},
                      Row{"HTTPS://APP.Talvoro.JP/meetings", Show},
                      // Full-width letters map to the same ASCII host.
                      Row{"https://\uff41\uff50\uff50.talvoro.jp/meetings", Show},
                      Row{"https://user:secret@app.talvoro.jp/meetings", Show},
                      Row{"http://app.talvoro.jp/meetings", OpenOutside},
                      Row{"http://app.talvoro.jp:443/meetings", OpenOutside},
                      Row{"https://app.talvoro.jp:8443/meetings", OpenOutside},
                      Row{"https://app.talvoro.jp:80/", OpenOutside}));

INSTANTIATE_TEST_SUITE_P(
    LoginPath, ProductionOrigin,
    ::testing::Values(Row{"https://app.talvoro.jp/api/auth/cognito/login", StartSignIn},
                      Row{"https://app.talvoro.jp/api/auth/cognito/login?redirect=%2Fhome",
                          StartSignIn},
                      Row{"https://app.talvoro.jp/api/auth/cognito/login#x", StartSignIn},
                      Row{"https://app.talvoro.jp/api/auth/cognito/x/../login", StartSignIn},
                      Row{"https://app.talvoro.jp:443/api/auth/cognito/login", StartSignIn},
                      Row{"https://app.talvoro.jp/api/auth/cognito/login/", Show},
                      Row{"https://app.talvoro.jp/api/auth/cognito/Login", Show},
                      Row{"https://app.talvoro.jp/api/auth/cognito/login2", Show},
                      Row{"http://app.talvoro.jp/api/auth/cognito/login", OpenOutside},
                      Row{"https://auth.talvoro.jp/api/auth/cognito/login", Show}));

INSTANTIATE_TEST_SUITE_P(
    AdminPaths, ProductionOrigin,
    ::testing::Values(Row{"https://app.talvoro.jp/admin", OpenAdminOutside},
                      Row{"https://app.talvoro.jp/admin/", OpenAdminOutside},
                      Row{"https://app.talvoro.jp/admin/users?x=1", OpenAdminOutside},
                      Row{"https://app.talvoro.jp/admin?tab=billing#top", OpenAdminOutside},
                      Row{"https://app.talvoro.jp/x/../admin", OpenAdminOutside},
                      Row{"https://app.talvoro.jp\\admin\\users", OpenAdminOutside},
                      Row{"https://app.talvoro.jp/administrator", Show},
                      Row{"https://app.talvoro.jp/Admin", Show},
                      Row{"https://app.talvoro.jp/x/admin", Show},
                      Row{"http://app.talvoro.jp/admin", OpenOutside}));

INSTANTIATE_TEST_SUITE_P(
    SignInDomains, ProductionOrigin,
    ::testing::Values(
        Row{"https://amazoncognito.com/", Show},
        Row{"https://talvoro.auth.ap-northeast-1.amazoncognito.com/login?client_id=abc", Show},
        Row{"https://auth.talvoro.jp/login", Show},
        Row{"https://a.b.auth.talvoro.jp:8443/login", Show},
        Row{"https://auth.talvoro.jp:443/", Show}, Row{"https://AUTH.talvoro.jp/login", Show},
        Row{"https://x.amazoncognito.com/oauth2/token", Show},
        Row{"https://x.amazoncognito.com/OAUTH2/authorize", Show},
        Row{"https://evilamazoncognito.com/", OpenOutside},
        Row{"https://evilauth.talvoro.jp/", OpenOutside},
        Row{"https://amazoncognito.com.evil.example/", OpenOutside},
        Row{"https://evil.example/amazoncognito.com", OpenOutside},
        Row{"http://auth.talvoro.jp/login", OpenOutside},
        Row{"http://x.amazoncognito.com/login", OpenOutside},
        Row{"https://x.amazoncognito.com/oauth2/authorize?response_type=code", OpenOutside},
        Row{"https://auth.talvoro.jp/oauth2/authorize", OpenOutside},
        Row{"https://x.amazoncognito.com/oauth2/authorize/x", OpenOutside},
        Row{"https://x.amazoncognito.com/oauth2/authorizeX", OpenOutside}));

INSTANTIATE_TEST_SUITE_P(OtherSites, ProductionOrigin,
                         ::testing::Values(Row{"https://example.com/", OpenOutside},
                                           Row{"http://example.com", OpenOutside},
                                           Row{"mailto:support@talvoro.jp", OpenOutside},
                                           Row{"MAILTO:support@talvoro.jp?subject=hi",
                                               OpenOutside}));

// Texts that mention the web app's host without being on it.
INSTANTIATE_TEST_SUITE_P(
    HostConfusion, ProductionOrigin,
    ::testing::Values(Row{"https://app.talvoro.jp@evil.example/", OpenOutside},
                      Row{"https://evil.example\\@app.talvoro.jp/", OpenOutside},
                      Row{"https://app.talvoro.jp.evil.example/", OpenOutside},
                      Row{"https://evil.example/app.talvoro.jp", OpenOutside},
                      Row{"https://evil.example#@app.talvoro.jp/", OpenOutside},
                      Row{"https://evil.example?@app.talvoro.jp/", OpenOutside},
                      Row{"https://app.talvoro.jp%2eevil.example/", OpenOutside},
                      Row{"https://app.talvoro.jp:443@evil.example/admin", OpenOutside},
                      Row{"https://xapp.talvoro.jp/", OpenOutside}));

// The same rules for an origin with an explicit port and without TLS, as the
// end-to-end build uses: only the effective port decides.
class LocalOrigin : public ::testing::TestWithParam<Row> {};

TEST_P(LocalOrigin, Decides) {
  const Row& row = GetParam();
  EXPECT_EQ(verdict_name(classify(row.target, "http://127.0.0.1:47813")), verdict_name(row.verdict))
      << row.target;
}

INSTANTIATE_TEST_SUITE_P(
    EffectivePort, LocalOrigin,
    ::testing::Values(Row{"http://127.0.0.1:47813/meetings", Show},
                      Row{"http://127.0.0.1:47813/admin", OpenAdminOutside},
                      Row{"http://127.0.0.1:47813/api/auth/cognito/login", StartSignIn},
                      Row{"http://127.0.0.1/meetings", OpenOutside},
                      Row{"http://127.0.0.1:80/meetings", OpenOutside},
                      Row{"https://127.0.0.1:47813/meetings", OpenOutside},
                      Row{"http://localhost:47813/meetings", OpenOutside},
                      Row{"http://2130706433:47813/meetings", Show}));  // IPv4 in decimal

// A stray empty entry in the build setting must not match hosts that end in ".".
TEST(NavigationSignInDomains, AnEmptyEntryMatchesNothing) {
  auto origin = url::parse("https://app.talvoro.jp");
  const std::vector<std::string_view> domains = {"", "auth.talvoro.jp"};
  EXPECT_EQ(classify_navigation(*url::parse("https://evil.example./"), *origin, domains),
            OpenOutside);
  EXPECT_EQ(classify_navigation(*url::parse("https://auth.talvoro.jp/"), *origin, domains), Show);
}

}  // namespace
}  // namespace talvoro
