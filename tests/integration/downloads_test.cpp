// Downloads in the main window, through the core's routing to the shell's
// hooks: which ones are taken, where they go, and what the user is told.
#include <gtest/gtest.h>

#include "platform/headless/headless.hpp"
#include "tests/support/shell.hpp"

namespace talvoro::testing {
namespace {

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process_flags();
    system_ = std::make_shared<platform::headless::System>();
    shell_ = Shell::start(system_);
    ASSERT_TRUE(shell_->running());
  }

  std::expected<platform::DownloadTarget, std::string> start(const std::string& page,
                                                             const std::string& url,
                                                             const std::string& name) {
    auto answer = shell_->backend().download("main", {page, url, name});
    EXPECT_TRUE(answer) << "the main window did not answer";
    return answer ? *answer : std::unexpected(std::string("no answer"));
  }

  std::shared_ptr<platform::headless::System> system_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(Downloads, TheWebAppsPageSavesIntoTheDownloadFolderUnderASafeName) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"議事録.docx", "議事録.docx"},
      {"../../.ssh/authorized_keys", "_.._.ssh_authorized_keys"},
      {"", "export.csv"},  // from the URL's last segment
      {"..", "download"},
  };
  for (const auto& [suggested, saved] : rows) {
    auto target = start(APP_PAGE, "https://app.talvoro.jp/api/export.csv", suggested);
    ASSERT_TRUE(target) << suggested << ": " << target.error();
    EXPECT_EQ(target->directory, "/home/user/Downloads");
    EXPECT_EQ(target->file_name, saved) << suggested;
  }
}

TEST_F(Downloads, AnotherOriginsPageOrAMissingFolderIsRefusedAndNothingIsShown) {
  auto other = start("https://elsewhere.example/", "https://elsewhere.example/x.exe", "x.exe");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("https://elsewhere.example"), std::string::npos) << other.error();
  auto frame = start(APP_PAGE, "blob:https://elsewhere.example/1f2e", "x.txt");
  EXPECT_FALSE(frame);

  system_->downloads.set_folder(std::nullopt);
  auto nowhere = start(APP_PAGE, "https://app.talvoro.jp/x.pdf", "x.pdf");
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().find("download folder"), std::string::npos) << nowhere.error();
  EXPECT_TRUE(system_->downloads.notices().empty());
}

TEST_F(Downloads, EachEndIsToldUnlessTheEngineTellsItself) {
  using platform::DownloadOutcome;
  shell_->backend().download_ended("main", {"https://app.talvoro.jp/x", DownloadOutcome::Completed,
                                            "/home/user/Downloads", "議事録 (1).docx", ""});
  shell_->backend().download_ended(
      "main", {"https://app.talvoro.jp/y", DownloadOutcome::Failed, "/home/user/Downloads", "y.pdf",
               "the connection was reset"});
  auto notices = system_->downloads.notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].title, "ダウンロードが完了しました");
  EXPECT_NE(notices[0].body.find("議事録 (1).docx"), std::string::npos);
  EXPECT_EQ(notices[0].action_label, "フォルダを開く");
  EXPECT_EQ(notices[0].folder, "/home/user/Downloads");
  EXPECT_EQ(notices[1].title, "ダウンロードできませんでした");
  EXPECT_TRUE(notices[1].action_label.empty());

  system_->downloads.set_engine_tells_user(true);
  shell_->backend().download_ended("main", {"https://app.talvoro.jp/z", DownloadOutcome::Completed,
                                            "C:\\Users\\u\\Downloads", "z.pdf", ""});
  EXPECT_EQ(system_->downloads.notices().size(), 2u) << "the flyout tells it; a notice would too";
}

}  // namespace
}  // namespace talvoro::testing
