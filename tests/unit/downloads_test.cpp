// Which downloads the main window takes, where they go, and what the user is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/lib/downloads.hpp"

namespace talvoro {
namespace {

const std::string FOLDER = "/home/user/ダウンロード";

url::Url app() {
  return *url::parse("https://app.talvoro.jp");
}

struct Row {
  std::string page_url;
  std::string url;
  std::string suggested;
  std::string name;  // empty: refused
};

TEST(Downloads, OnlyTheWebAppsOwnPagesSaveFiles) {
  const std::vector<Row> rows = {
      {"https://app.talvoro.jp/minutes/42", "https://app.talvoro.jp/api/export/42", "議事録.docx",
       "議事録.docx"},
      // The file itself may come from elsewhere (a storage service's link).
      {"https://app.talvoro.jp/minutes/42", "https://files.example.net/x?sig=1", "a.pdf", "a.pdf"},
      {"https://app.talvoro.jp:443/", "blob:https://app.talvoro.jp/0b5c", "notes.txt", "notes.txt"},
      {"https://app.talvoro.jp/", "data:text/plain,hello", "hello.txt", "hello.txt"},
      // Without a suggestion the URL's last path segment names it.
      {"https://app.talvoro.jp/", "https://app.talvoro.jp/files/report.csv", "", "report.csv"},
      // Another site's page, the same host over http or another port, a sign-in page.
      {"https://other.example/", "https://app.talvoro.jp/api/export/42", "x.pdf", ""},
      {"http://app.talvoro.jp/", "http://app.talvoro.jp/x.pdf", "x.pdf", ""},
      {"https://app.talvoro.jp:8443/", "https://app.talvoro.jp:8443/x.pdf", "x.pdf", ""},
      {"https://auth.talvoro.jp/login", "https://auth.talvoro.jp/x.pdf", "x.pdf", ""},
      // A blob made by another origin's document (a frame) inside the web app's page.
      {"https://app.talvoro.jp/", "blob:https://other.example/0b5c", "x.txt", ""},
      // No page the engine could name.
      {"", "https://app.talvoro.jp/x.pdf", "x.pdf", ""},
      {"about:blank", "https://app.talvoro.jp/x.pdf", "x.pdf", ""},
  };
  for (const auto& row : rows) {
    auto target = choose_download_target(app(), {row.page_url, row.url, row.suggested}, FOLDER);
    if (row.name.empty()) {
      EXPECT_FALSE(target) << row.page_url << " -> " << row.url << " was accepted";
      continue;
    }
    ASSERT_TRUE(target) << row.page_url << " -> " << row.url << ": " << target.error();
    EXPECT_EQ(target->directory, FOLDER);
    EXPECT_EQ(target->file_name, row.name);
  }
}

TEST(Downloads, ARefusalSaysWhosePageItWas) {
  auto frame = choose_download_target(
      app(), {"https://app.talvoro.jp/", "blob:http://127.0.0.1:47814/1", "x.txt"}, FOLDER);
  ASSERT_FALSE(frame);
  EXPECT_NE(frame.error().find("http://127.0.0.1:47814"), std::string::npos) << frame.error();
  auto page =
      choose_download_target(app(), {"https://other.example/a", "https://x/y", "y"}, FOLDER);
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().find("https://other.example"), std::string::npos) << page.error();
}

TEST(Downloads, TheUserIsToldTheFileAndOnlyACompleteOneOffersItsFolder) {
  platform::DownloadEnd end{"https://app.talvoro.jp/x", platform::DownloadOutcome::Completed,
                            FOLDER, "議事録 (1).docx", ""};
  auto done = download_notice(end);
  EXPECT_EQ(done.title, "ダウンロードが完了しました");
  EXPECT_NE(done.body.find("議事録 (1).docx"), std::string::npos) << done.body;
  EXPECT_EQ(done.action_label, "フォルダを開く");
  EXPECT_EQ(done.folder, FOLDER);

  for (auto outcome : {platform::DownloadOutcome::Failed, platform::DownloadOutcome::Cancelled}) {
    end.outcome = outcome;
    auto told = download_notice(end);
    EXPECT_NE(told.title, done.title);
    EXPECT_NE(told.body.find("議事録 (1).docx"), std::string::npos) << told.body;
    EXPECT_TRUE(told.action_label.empty());
  }
}

}  // namespace
}  // namespace talvoro
