// The navigation policy in a running shell: the hook's answers, what is handed
// to the system, and the one-time blank-window escape.
#include "src/lib/navigation.hpp"
#include "tests/integration/sign_in_fixture.hpp"

namespace talvoro::testing {
namespace {

constexpr const char* SETTINGS = "https://app.talvoro.jp/settings?client=desktop";
constexpr const char* ADMIN = "https://app.talvoro.jp/admin/users?x=1";

struct Row {
  std::string target;
  bool shown;
  std::vector<std::string> opened;  // what the system is asked to open
};

// Rows whose actions are fixed (the sign-in start and the escape have tests of
// their own): one per kind of answer, and the texts that look like the web app.
const std::vector<Row> ROWS = {
    {"https://app.talvoro.jp/meetings", true, {}},
    {"https://app.talvoro.jp:443/meetings", true, {}},
    {"https://talvoro.auth.ap-northeast-1.amazoncognito.com:8443/login", true, {}},
    {"https://auth.talvoro.jp/login", true, {}},
    {"about:blank", false, {}},
    {"data:text/html,hi", false, {}},
    {"blob:https://app.talvoro.jp/9f0c7a1e", false, {}},
    {"file:///C:/notes.html", false, {}},
    {"javascript:alert(1)", false, {}},
    {"tel:+81312345678", false, {}},
    {"talvoro://callback?code=abc", false, {}},
    {"http://app.talvoro.jp/meetings", false, {"http://app.talvoro.jp/meetings"}},
    {"https://app.talvoro.jp:8443/meetings", false, {"https://app.talvoro.jp:8443/meetings"}},
    {"https://evilamazoncognito.com/login", false, {"https://evilamazoncognito.com/login"}},
    {"http://auth.talvoro.jp/login", false, {"http://auth.talvoro.jp/login"}},
    {"https://x.amazoncognito.com/oauth2/authorize?response_type=code",
     false,
     {"https://x.amazoncognito.com/oauth2/authorize?response_type=code"}},
    {"https://auth.talvoro.jp/oauth2/authorize/x",
     false,
     {"https://auth.talvoro.jp/oauth2/authorize/x"}},
    {"https://auth.talvoro.jp/oauth2/authorizeX",
     false,
     {"https://auth.talvoro.jp/oauth2/authorizeX"}},
    {"mailto:support@talvoro.jp", false, {"mailto:support@talvoro.jp"}},
    {"https://app.talvoro.jp@evil.example/", false, {"https://app.talvoro.jp@evil.example/"}},
    // The backslash ends an https authority, so the host is evil.example and the
    // rest becomes the path.
    {"https://evil.example\\@app.talvoro.jp/", false, {"https://evil.example/@app.talvoro.jp/"}},
    {"https://app.talvoro.jp.evil.example/", false, {"https://app.talvoro.jp.evil.example/"}},
    {"https://evil.example/app.talvoro.jp", false, {"https://evil.example/app.talvoro.jp"}},
    // What is opened is the URL as parsed, not the raw text.
    {"  https://Example.COM/a b\n", false, {"https://example.com/a%20b"}},
    // Targets that do not parse are cancelled and go nowhere.
    {"https://exa mple.com/", false, {}},
    {"https://[::1/", false, {}},
    {"not a url", false, {}},
    {"", false, {}},
};

class NavigationPolicy : public SignInShell {
 protected:
  void check_rows() {
    for (const Row& row : ROWS) {
      system_->clear_opened();
      EXPECT_EQ(shell_->navigate(row.target), row.shown) << row.target;
      EXPECT_EQ(system_->opened(), row.opened) << row.target;
    }
    EXPECT_TRUE(settled_window().navigations.empty());
  }
};

TEST_F(NavigationPolicy, AnswersAndHandsOverAsTheTableSays) {
  check_rows();
}

TEST_F(NavigationPolicy, AFailingOpenChangesNoAnswer) {
  system_->fail_opens("Operation not supported");
  check_rows();
}

TEST_F(NavigationPolicy, TheLoginPathStartsTheSignInAndATrailingSlashIsAPage) {
  EXPECT_FALSE(shell_->navigate("https://app.talvoro.jp/api/auth/cognito/login?redirect=%2Fhome"));
  ASSERT_EQ(system_->opened().size(), 1u);
  EXPECT_TRUE(
      system_->opened()[0].starts_with("https://app.talvoro.jp/api/auth/cognito/"
                                       "login?redirect=%2Fhome&client=desktop&app_challenge="))
      << system_->opened()[0];
  EXPECT_TRUE(shell_->navigate("https://app.talvoro.jp/api/auth/cognito/login/"));
  EXPECT_EQ(system_->opened().size(), 1u);
}

TEST_F(NavigationPolicy, AdminPathsOpenOutsideAndLookAlikesAreShown) {
  shell_->load_finished();  // keep the escape out of this test
  for (std::string path : {"/admin", "/admin/", "/admin/users?x=1"}) {
    system_->clear_opened();
    EXPECT_FALSE(shell_->navigate("https://app.talvoro.jp" + path)) << path;
    EXPECT_EQ(system_->opened(), std::vector<std::string>{"https://app.talvoro.jp" + path});
  }
  system_->clear_opened();
  for (std::string path : {"/administrator", "/Admin", "/x/admin"}) {
    EXPECT_TRUE(shell_->navigate("https://app.talvoro.jp" + path)) << path;
  }
  EXPECT_TRUE(system_->opened().empty());
}

TEST_F(NavigationPolicy, FirstAdminNavigationBeforeAnyLoadSendsTheWindowToSettings) {
  EXPECT_FALSE(shell_->navigate(ADMIN));
  EXPECT_EQ(system_->opened(), std::vector<std::string>{ADMIN});
  auto window = settled_window();
  EXPECT_EQ(window.navigations, std::vector<std::string>{SETTINGS});
  EXPECT_EQ(window.focus_count, 0);
  EXPECT_EQ(window.unminimize_count, 0);
  EXPECT_TRUE(shell_->navigate(SETTINGS)) << "the escape's own navigation passes the policy";

  EXPECT_FALSE(shell_->navigate("https://app.talvoro.jp/admin"));
  EXPECT_EQ(system_->opened().size(), 2u);
  EXPECT_EQ(settled_window().navigations.size(), 1u) << "the escape happens once";
}

TEST_F(NavigationPolicy, AfterAPageHasLoadedAdminOnlyOpensOutside) {
  shell_->load_finished();
  EXPECT_FALSE(shell_->navigate(ADMIN));
  EXPECT_EQ(system_->opened(), std::vector<std::string>{ADMIN});
  EXPECT_TRUE(settled_window().navigations.empty());
  EXPECT_FALSE(BLANK_RECOVERY_USED.load()) << "a loaded page means the escape is not even tried";
}

TEST_F(NavigationPolicy, AFailingOpenStillEscapes) {
  system_->fail_opens("Operation not supported");
  EXPECT_FALSE(shell_->navigate(ADMIN));
  EXPECT_EQ(settled_window().navigations, std::vector<std::string>{SETTINGS});
}

TEST(NavigationEscapeWithoutWindow, IsUsedUpAllTheSame) {
  reset_process_flags();
  WindowlessApp app(std::make_shared<platform::headless::System>());
  ASSERT_TRUE(app.started());
  escape_blank_window(app.app());
  EXPECT_TRUE(BLANK_RECOVERY_USED.load());
}

}  // namespace
}  // namespace talvoro::testing
