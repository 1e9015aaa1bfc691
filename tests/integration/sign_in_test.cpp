// The desktop sign-in in a running shell: the login navigation opens the browser
// with a challenge, a callback with a code loads the exchange endpoint with the
// matching verifier, and everything else leaves the pending sign-in alone.
#include <regex>

#include "crypto/testing/failing_random_source.hpp"
#include "tests/integration/sign_in_fixture.hpp"

namespace talvoro::testing {
namespace {

const std::regex PKCE_TEXT("[A-Za-z0-9_-]{43}");

using SignInFlow = SignInShell;

TEST_F(SignInFlow, LoginOpensTheBrowserWithClientAndChallengeAppended) {
  auto start = start_sign_in("?next=%2Fmeetings");
  const std::regex expected(
      R"(https://app\.talvoro\.jp/api/auth/cognito/login\?next=%2Fmeetings&client=desktop&app_challenge=[A-Za-z0-9_-]{43})");
  EXPECT_TRUE(std::regex_match(start.opened, expected)) << start.opened;
  EXPECT_TRUE(settled_window().navigations.empty()) << "the window stays where it was";
}

TEST_F(SignInFlow, AQueryWithItsOwnClientGetsASecondOne) {
  auto start = start_sign_in("?client=web");
  EXPECT_TRUE(
      start.opened.starts_with(std::string(LOGIN) + "?client=web&client=desktop&app_challenge="))
      << start.opened;
}

TEST_F(SignInFlow, CallbackLoadsTheExchangeWithTheVerifierThenFocuses) {
  auto start = start_sign_in();
  deliver("talvoro://callback?code=9f8e7d6c");
  auto window = settled_window();
  ASSERT_EQ(window.navigations.size(), 1u);
  auto exchange = exchange_of(window.navigations[0]);
  ASSERT_TRUE(exchange) << window.navigations[0];
  EXPECT_EQ(exchange->code, "9f8e7d6c");
  EXPECT_TRUE(std::regex_match(exchange->verifier, PKCE_TEXT));
  EXPECT_EQ(code_challenge(exchange->verifier), start.challenge);
  EXPECT_EQ(window.navigations[0],
            std::string(EXCHANGE) + "code=9f8e7d6c&verifier=" + exchange->verifier);
  EXPECT_EQ(window.requests,
            (std::vector<std::string>{"navigate:" + window.navigations[0], "focus"}));
  EXPECT_EQ(window.unminimize_count, 0);
}

TEST_F(SignInFlow, ASecondStartReplacesTheVerifierAndOnlyOneCallbackFinishes) {
  auto first = start_sign_in();
  auto second = start_sign_in();
  ASSERT_NE(first.challenge, second.challenge);
  deliver("talvoro://callback?code=from-the-first-flow");
  deliver("talvoro://callback?code=later");
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u) << "a later callback finds nothing pending";
  EXPECT_EQ(found[0].code, "from-the-first-flow");
  EXPECT_EQ(code_challenge(found[0].verifier), second.challenge);
}

TEST_F(SignInFlow, ANewStartAfterAFinishedOneGetsAFreshVerifier) {
  start_sign_in();
  deliver("talvoro://callback?code=one");
  start_sign_in();
  deliver("talvoro://callback?code=two");
  auto found = exchanges();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].verifier, found[1].verifier);
}

// Callbacks that finish a pending sign-in, and the code the exchange gets.
struct FinishingRow {
  std::string callback;
  std::string code;
};

class SignInCallbacks : public SignInShell, public ::testing::WithParamInterface<FinishingRow> {};

TEST_P(SignInCallbacks, FinishWithTheirCode) {
  start_sign_in();
  deliver(GetParam().callback);
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u) << GetParam().callback;
  EXPECT_EQ(found[0].code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SignInCallbacks,
    ::testing::Values(FinishingRow{"talvoro://callback?c%6Fde=abc", "abc"},
                      FinishingRow{"talvoro://callback?code=first&code=second", "first"},
                      FinishingRow{"talvoro://callback?code=", ""},
                      FinishingRow{"talvoro://somewhere.else/any/path?state=1&code=abc", "abc"},
                      FinishingRow{"talvoro:opaque?code=abc", "abc"},
                      FinishingRow{"talvoro://callback?code=a%26verifier%3Dx", "a&verifier=x"},
                      FinishingRow{"talvoro://callback?code=%zz", "%zz"}));

// Callbacks that must not touch the pending sign-in: afterwards a proper one
// still finishes it.
class SignInIgnoredCallbacks : public SignInShell,
                               public ::testing::WithParamInterface<std::string> {};

TEST_P(SignInIgnoredCallbacks, LeaveThePendingSignInInPlace) {
  auto start = start_sign_in();
  deliver(GetParam());
  auto window = settled_window();
  EXPECT_TRUE(window.navigations.empty());
  EXPECT_EQ(window.focus_count, 0);
  deliver("talvoro://callback?code=real");
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "real");
  EXPECT_EQ(code_challenge(found[0].verifier), start.challenge);
}

INSTANTIATE_TEST_SUITE_P(WithoutCode, SignInIgnoredCallbacks,
                         ::testing::Values("talvoro://callback", "talvoro://callback?state=1",
                                           "talvoro://callback?Code=abc",
                                           "talvoro://callback#code=abc",
                                           "https://app.talvoro.jp/callback?code=abc",
                                           "talvoro-dev://callback?code=abc"));

INSTANTIATE_TEST_SUITE_P(Hostile, SignInIgnoredCallbacks,
                         ::testing::Values("", "not a url", "talvoro://[::1/?code=abc",
                                           std::string("talv\0oro://cb?code=abc", 22),
                                           "talvoro://cb?c%6=abc&%zz=%",
                                           "talvoro://cb?state=" + std::string(1 << 20, 'x'),
                                           "talvoro://cb?" + std::string(1 << 20, '%'),
                                           std::string("\0\x01\x1f", 3)));

TEST_F(SignInFlow, ACallbackWithNothingPendingIsIgnored) {
  deliver("talvoro://callback?code=abc");
  auto window = settled_window();
  EXPECT_TRUE(window.navigations.empty());
  EXPECT_EQ(window.focus_count, 0);
  EXPECT_TRUE(system_->opened().empty());
}

TEST_F(SignInFlow, AFailedBrowserOpenKeepsTheSignInPending) {
  system_->fail_opens("no default browser");
  auto start = start_sign_in();
  system_->fail_opens(std::nullopt);
  deliver("talvoro://callback?code=abc");
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(code_challenge(found[0].verifier), start.challenge);
}

TEST_F(SignInFlow, AFailingRandomSourceStoresNothingAndOpensNothing) {
  {
    crypto::testing::FailingRandomSource failing;
    EXPECT_FALSE(shell_->navigate(std::string(LOGIN) + "?next=%2F"));
  }
  EXPECT_TRUE(system_->opened().empty());
  deliver("talvoro://callback?code=abc");
  EXPECT_TRUE(exchanges().empty()) << "no verifier was stored";
}

TEST_F(SignInFlow, AFailingRandomSourceLeavesAnEarlierSignInAsItWas) {
  auto start = start_sign_in();
  {
    crypto::testing::FailingRandomSource failing;
    EXPECT_FALSE(shell_->navigate(std::string(LOGIN) + "?next=%2F"));
  }
  deliver("talvoro://callback?code=abc");
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(code_challenge(found[0].verifier), start.challenge);
}

// Without a main window the callback still takes the verifier: that sign-in
// cannot be finished any more, and nothing is loaded anywhere.
TEST(SignInWithoutWindow, TheCallbackSpendsTheVerifier) {
  auto system = std::make_shared<platform::headless::System>();
  WindowlessApp app(system);
  ASSERT_TRUE(app.started());
  start_desktop_sign_in(app.app(), *url::parse(LOGIN));
  ASSERT_EQ(system->opened().size(), 1u);
  ASSERT_TRUE(app.pending_verifier());

  handle_callback(app.app(), "talvoro://callback?state=1");
  EXPECT_TRUE(app.pending_verifier()) << "no code: still pending";
  handle_callback(app.app(), "talvoro://callback?code=abc");
  app.flush();
  EXPECT_FALSE(app.pending_verifier());
}

}  // namespace
}  // namespace talvoro::testing
