// A page's request for a new window (window.open, target=_blank): the shell's
// navigation policy decides it, and no second window is ever made.
#include "src/lib/navigation.hpp"
#include "tests/integration/sign_in_fixture.hpp"

namespace talvoro::testing {
namespace {

class NewWindows : public SignInShell {
 protected:
  void SetUp() override {
    SignInShell::SetUp();
    shell_->load_finished();  // a page that opens windows has loaded
  }
  // What the system was asked to open for one request.
  std::vector<std::string> request(const std::string& target) {
    system_->clear_opened();
    shell_->backend().new_window_request("main", target);
    return system_->opened();
  }
};

TEST_F(NewWindows, EachTargetGoesWhereTheNavigationPolicySends) {
  struct Row {
    std::string target;
    std::vector<std::string> opened;
  };
  const std::vector<Row> rows = {
      {"https://elsewhere.example/page?x=1", {"https://elsewhere.example/page?x=1"}},
      {"http://app.talvoro.jp/meetings", {"http://app.talvoro.jp/meetings"}},
      {"https://app.talvoro.jp/admin/users", {"https://app.talvoro.jp/admin/users"}},
      {"mailto:support@talvoro.jp", {"mailto:support@talvoro.jp"}},
      // A page of the web app would need a window of its own: dropped.
      {"https://app.talvoro.jp/meetings/42", {}},
      {"https://auth.talvoro.jp/login", {}},
      {"javascript:alert(1)", {}},
      {"data:text/html,hi", {}},
      {"about:blank", {}},
      {"talvoro://callback?code=abc", {}},
      {"not a url", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(request(row.target), row.opened) << row.target;
  EXPECT_EQ(shell_->backend().window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(settled_window().navigations.empty()) << "the main window stays where it is";
}

TEST_F(NewWindows, TheLoginPathStartsTheDesktopSignInWithItsChallenge) {
  auto opened = request(std::string(LOGIN) + "?next=%2Fmeetings");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with(std::string(LOGIN) + "?next=%2Fmeetings&client=desktop"))
      << opened[0];
  auto challenge = query_value(opened[0], "app_challenge");
  ASSERT_TRUE(challenge) << opened[0];
  EXPECT_EQ(challenge->size(), 43u) << "a base64url SHA-256";

  // It is the sign-in a navigation starts: its callback completes it.
  deliver("talvoro://callback?code=c0de");
  auto done = exchanges();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, "c0de");
  EXPECT_EQ(shell_->backend().window_labels(), std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace talvoro::testing
