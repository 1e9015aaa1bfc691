// Callback URLs reaching the sign-in from a second copy of the program, from
// deep-link events and from the shell's own start; and the window coming to the
// front when a second copy starts.
#include "tests/integration/sign_in_fixture.hpp"

namespace talvoro::testing {
namespace {

// Position of `request` in `requests` at or after `from`; npos when absent.
size_t find_request(const std::vector<std::string>& requests, std::string_view prefix,
                    size_t from = 0) {
  for (size_t i = from; i < requests.size(); ++i) {
    if (requests[i].starts_with(prefix)) return i;
  }
  return std::string::npos;
}

class Forwarding : public SignInShell {
 protected:
  int second_copy(std::vector<std::string> args) {
    ShellOptions options;
    options.args = std::move(args);
    auto second = Shell::start(system_, std::move(options));
    return second->wait();
  }
};

TEST_F(Forwarding, ASecondCopyWithACallbackFinishesTheSignInAndRaisesTheWindow) {
  auto start = start_sign_in();
  EXPECT_EQ(second_copy({EXE, "talvoro://callback?code=from-the-browser"}), 0);
  auto window = settled_window();
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "from-the-browser");
  EXPECT_EQ(code_challenge(found[0].verifier), start.challenge);
  EXPECT_EQ(window.unminimize_count, 1);
  EXPECT_EQ(window.focus_count, 2) << "once for the second copy, once after the exchange";
  // Unminimize comes before its focus; the exchange's focus follows its navigation.
  const size_t unminimize = find_request(window.requests, "unminimize");
  ASSERT_NE(unminimize, std::string::npos);
  EXPECT_NE(find_request(window.requests, "focus", unminimize), std::string::npos);
  const size_t navigate = find_request(window.requests, "navigate:");
  ASSERT_NE(navigate, std::string::npos);
  EXPECT_NE(find_request(window.requests, "focus", navigate), std::string::npos);
}

// Second copies whose arguments are not exactly one callback URL: nothing is
// forwarded, the window still comes to the front, and the sign-in stays pending.
class ForwardingNothing : public Forwarding,
                          public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ForwardingNothing, OnlyRaisesTheWindow) {
  auto start = start_sign_in();
  EXPECT_EQ(second_copy(GetParam()), 0);
  auto window = settled_window();
  EXPECT_TRUE(window.navigations.empty());
  EXPECT_EQ(window.requests, (std::vector<std::string>{"unminimize", "focus"}));

  EXPECT_EQ(second_copy({EXE, "talvoro://callback?code=proper"}), 0);
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u) << "the sign-in was still pending";
  EXPECT_EQ(found[0].code, "proper");
  EXPECT_EQ(code_challenge(found[0].verifier), start.challenge);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ForwardingNothing,
    ::testing::Values(std::vector<std::string>{EXE},
                      std::vector<std::string>{EXE, "https://app.talvoro.jp/?code=abc"},
                      std::vector<std::string>{EXE, "talvoro-dev://callback?code=abc"},
                      std::vector<std::string>{EXE, "--minimized"},
                      std::vector<std::string>{EXE, "not a url"},
                      std::vector<std::string>{EXE, "--flag", "talvoro://callback?code=abc"},
                      std::vector<std::string>{EXE, "talvoro://callback?code=abc", "--flag"},
                      std::vector<std::string>{EXE, "talvoro://callback?code=a",
                                               "talvoro://callback?code=b"}));

TEST_F(Forwarding, ADeepLinkEventWithSeveralUrlsHandsEachOverInOrder) {
  start_sign_in();
  // The first has no code and leaves the sign-in pending; the second finishes it;
  // the third finds nothing pending. Any other order gives another code.
  emit_deep_link({"talvoro://callback?state=1", "talvoro://callback?code=second",
                  "talvoro://callback?code=third"});
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "second");
}

TEST_F(Forwarding, EachUrlOfAnEventFinishesItsOwnSignIn) {
  start_sign_in();
  emit_deep_link({"talvoro://callback?code=a"});
  start_sign_in();
  emit_deep_link({"talvoro://callback?code=b", "talvoro://callback?code=c"});
  auto found = exchanges();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].code, "a");
  EXPECT_EQ(found[1].code, "b");
}

// Payloads that are not an array of URL strings: the whole event is ignored,
// including any string it does hold.
class ForwardingBadPayload : public Forwarding,
                             public ::testing::WithParamInterface<platform::Json> {};

TEST_P(ForwardingBadPayload, IsIgnored) {
  auto start = start_sign_in();
  emit_deep_link(GetParam());
  EXPECT_TRUE(settled_window().navigations.empty()) << GetParam().dump();
  emit_deep_link({"talvoro://callback?code=proper"});
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "proper");
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, ForwardingBadPayload,
    ::testing::Values(
        platform::Json("talvoro://callback?code=abc"), platform::Json(nullptr), platform::Json(42),
        platform::Json::object({{"url", "talvoro://callback?code=abc"}}),
        platform::Json::array({platform::Json::array({"talvoro://callback?code=abc"})}),
        platform::Json::array({"talvoro://callback?code=abc", 7}),
        platform::Json::array({nullptr, "talvoro://callback?code=abc"})));

TEST_F(Forwarding, AnEmptyEventDoesNothing) {
  start_sign_in();
  emit_deep_link(platform::Json::array());
  EXPECT_TRUE(settled_window().requests.empty());
}

// A shell started by a callback URL has no sign-in pending; the start-up pass
// hands the URL over and it is ignored.
class ForwardingAtStart : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ForwardingAtStart, ChangesNothing) {
  reset_process_flags();
  auto system = std::make_shared<platform::headless::System>();
  ShellOptions options;
  options.args = GetParam();
  auto shell = Shell::start(system, std::move(options));
  ASSERT_TRUE(shell->running());
  for (int i = 0; i < 4; ++i) shell->backend().flush();
  auto window = shell->main_window();
  EXPECT_TRUE(window.navigations.empty());
  EXPECT_TRUE(window.requests.empty());
  EXPECT_TRUE(system->opened().empty());
  EXPECT_EQ(shell->quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ForwardingAtStart,
    ::testing::Values(std::vector<std::string>{EXE, "talvoro://callback?code=abc"},
                      std::vector<std::string>{EXE, "talvoro://callback?code=abc", "--flag"},
                      std::vector<std::string>{EXE, "talvoro://cb?" + std::string(1 << 16, '%')}));

}  // namespace
}  // namespace talvoro::testing
