// Callback arguments as a hostile page could shape them. The system's scheme
// handler passes the whole URL as the one argument after the program's path
// ("<exe>" "%1" on Windows, Exec=... %u on Linux), whatever it contains. The
// shell must take that argument as one deep link or ignore it: never as an
// option, never as a second argument, never as more than one sign-in callback.
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/sign_in_fixture.hpp"

namespace talvoro::testing {
namespace {

struct HostileCase {
  std::string name;
  std::string argument;
  // The code the exchange must carry; nullopt when the argument must be ignored.
  std::optional<std::string> code;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

std::string case_name(const ::testing::TestParamInfo<HostileCase>& test) {
  return test.param.name;
}

std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& href) {
  auto parsed = url::parse(href);
  if (!parsed) return {};
  return url::SearchParams::parse(parsed->query().value_or("")).pairs();
}

class HostileCallback : public SignInShell, public ::testing::WithParamInterface<HostileCase> {
 protected:
  int second_copy(const std::string& argument) {
    ShellOptions options;
    options.args = {EXE, argument};
    auto second = Shell::start(system_, std::move(options));
    return second->wait();
  }
};

TEST_P(HostileCallback, IsOneDeepLinkOrNothing) {
  const auto& hostile = GetParam();
  auto start = start_sign_in();
  const size_t opened_before = system_->opened().size();

  EXPECT_EQ(second_copy(hostile.argument), 0);
  auto window = settled_window();
  EXPECT_TRUE(shell_->running());
  EXPECT_EQ(window.unminimize_count, 1) << "the second copy brings the window to the front";
  EXPECT_EQ(system_->opened().size(), opened_before) << "nothing is handed to the system";

  if (!hostile.code) {
    EXPECT_TRUE(window.navigations.empty());
    // The sign-in is still pending: a proper callback finishes it.
    EXPECT_EQ(second_copy("talvoro://callback?code=proper"), 0);
    auto found = exchanges();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, "proper");
    EXPECT_EQ(code_challenge(found[0].verifier), start.challenge);
    return;
  }
  ASSERT_EQ(window.navigations.size(), 1u) << "exactly one exchange, nothing else loaded";
  const auto pairs = query_pairs(window.navigations[0]);
  ASSERT_EQ(pairs.size(), 2u) << window.navigations[0];
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"code", *hostile.code}));
  EXPECT_EQ(pairs[1].first, "verifier");
  EXPECT_EQ(code_challenge(pairs[1].second), start.challenge) << "the shell's own verifier";
  // The callback was used up: a replay of the same argument finds nothing pending.
  EXPECT_EQ(second_copy(hostile.argument), 0);
  EXPECT_EQ(settled_window().navigations.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HostileCallback,
    ::testing::Values(
        HostileCase{"QuotesAndOptionWords", R"(talvoro://callback?code=a b" --flag 'x')",
                    R"(a b" --flag 'x')"},
        HostileCase{"QuoteClosedEarly",
                    R"(talvoro://callback?code=x" "--remote-debugging-port=9222)",
                    R"(x" "--remote-debugging-port=9222)"},
        HostileCase{"DoubleDashWords",
                    "talvoro://callback?code=x -- --app-url=https://evil.example",
                    "x -- --app-url=https://evil.example"},
        HostileCase{"SeveralUrlsInOne", "talvoro://callback?code=one talvoro://callback?code=two",
                    "one talvoro://callback?code=two"},
        HostileCase{"SeveralUrlsOnLines",
                    "talvoro://callback?code=one\ntalvoro://callback?code=two",
                    "onetalvoro://callback?code=two"},
        HostileCase{"EncodedPairSeparator", "talvoro://callback?code=a%26verifier%3Devil",
                    "a&verifier=evil"},
        HostileCase{"ItsOwnVerifier", "talvoro://callback?verifier=evil&code=c&verifier=evil2",
                    "c"},
        HostileCase{"EncodedQuotesAndSpaces", "talvoro://callback?code=%22%20--flag%20%22",
                    "\" --flag \""},
        HostileCase{"SurroundingSpaces", "  talvoro://callback?code=x  ", "x"},
        HostileCase{"Quoted", "\"talvoro://callback?code=x\"", std::nullopt},
        HostileCase{"OptionBeforeTheUrl",
                    "--app-url=https://evil.example talvoro://callback?code=x", std::nullopt},
        HostileCase{"OptionWithTheUrlAsValue", "--url=talvoro://callback?code=x", std::nullopt},
        HostileCase{"DoubleDash", "--", std::nullopt},
        HostileCase{"OptionInThePath", "talvoro:--help", std::nullopt},
        HostileCase{"NulInTheCode", "talvoro://callback?code=a%00b", std::nullopt},
        HostileCase{"OtherSchemeCarryingOurs", "https://evil.example/?u=talvoro://callback?code=x",
                    std::nullopt}),
    case_name);

// A NUL in the code makes an exchange URL no engine loads. Refused before the
// verifier is taken, the sign-in stays pending and says so once.
TEST_F(SignInShell, ACodeWithANulIsRefusedAndTheSignInStaysPending) {
  auto start = start_sign_in();
  ::testing::internal::CaptureStderr();
  deliver("talvoro://callback?code=a%00b");
  EXPECT_TRUE(settled_window().navigations.empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[talvoro] sign-in: a callback whose code holds a NUL was ignored\n");

  deliver("talvoro://callback?code=good");
  auto found = exchanges();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "good");
  EXPECT_EQ(code_challenge(found[0].verifier), start.challenge);
}

// The same arguments when they start the shell: it starts as it always does,
// on the web app, and nothing is loaded, opened or changed by the argument.
class HostileStart : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileStart, StartsAsWithoutIt) {
  reset_process_flags();
  auto system = std::make_shared<platform::headless::System>();
  ShellOptions plain_options;
  auto plain = Shell::start(system, std::move(plain_options));
  ASSERT_TRUE(plain->running());
  const auto expected = plain->main_window().options;
  EXPECT_EQ(plain->quit(), 0);

  reset_process_flags();
  ShellOptions options;
  options.args = {EXE, GetParam().argument};
  auto shell = Shell::start(system, std::move(options));
  ASSERT_TRUE(shell->running()) << "an argument never ends the shell";
  for (int i = 0; i < 4; ++i) shell->backend().flush();
  auto window = shell->main_window();
  EXPECT_EQ(window.options.url, expected.url);
  EXPECT_EQ(window.options.init_scripts, expected.init_scripts);
  EXPECT_EQ(window.options.title, expected.title);
  EXPECT_TRUE(window.navigations.empty());
  EXPECT_TRUE(window.requests.empty());
  EXPECT_TRUE(system->opened().empty());
  EXPECT_EQ(shell->quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HostileStart,
    ::testing::Values(
        HostileCase{"QuotesAndOptionWords", R"(talvoro://callback?code=a b" --flag 'x')", {}},
        HostileCase{"AppUrlOption", "--app-url=https://evil.example", {}},
        HostileCase{"DebuggingOption", "--remote-debugging-port=9222", {}},
        HostileCase{"Help", "--help", {}}, HostileCase{"DoubleDash", "--", {}},
        HostileCase{
            "SeveralUrlsInOne", "talvoro://callback?code=one talvoro://callback?code=two", {}}),
    case_name);

}  // namespace
}  // namespace talvoro::testing
