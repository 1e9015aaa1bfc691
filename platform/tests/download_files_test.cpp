// Download file names and the move that never replaces a file, on the real
// file system of the platform the test runs on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/core/download_files.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Follows a download's name from the site's suggestion to a file on disk: the suggestion is
// cleaned and shortened, a number is added when the name is taken, and a partial file is moved to
// the result. The naming tests work on strings alone, while the fixture's tests use a temporary
// folder of their own. The rule running through the latter is that an existing file keeps its name
// and content, so the newcomer gets the next free number.
struct NameRow {
  std::string suggested;
  std::string safe;
};

// Separators turn into "_" and leading dots go, so "../../.bashrc" loses its first two dots and
// becomes "_.._.bashrc", a single name inside the folder. Replacement is one for one: seven
// refused characters give seven "_", and so does each byte that is not valid UTF-8. Device names
// match on the whole stem, which is why "COM10.log" and "console.txt" stay unchanged.
TEST(DownloadFiles, SuggestedNamesBecomeNamesThatStayInTheFolder) {
  const std::vector<NameRow> rows = {
      {"minutes.pdf", "minutes.pdf"},
      {"議事録 2026-12-30.docx", "議事録 2026-12-30.docx"},
      // Separators never reach the file system as such.
      {"../../.bashrc", "_.._.bashrc"},
      {"..\\..\\boot.ini", "_.._boot.ini"},
      {"/etc/passwd", "_etc_passwd"},
      {"a/b\\c", "a_b_c"},
      // Nothing but dots and blanks: no name at all.
      {"..", "download"},
      {".", "download"},
      {" . . ", "download"},
      {"", "download"},
      // A leading dot would hide the file, trailing ones Windows drops.
      {".hidden", "hidden"},
      {"report.pdf. . ", "report.pdf"},
      // Control characters and direction overrides go; what Windows refuses becomes "_".
      {"line\nbreak\t.txt", "linebreak.txt"},
      {"a\x7f"
       "b.txt",
       "ab.txt"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"what?*<>|\":.txt", "what_______.txt"},
      // Bytes that are not UTF-8 (a lone continuation, a truncated sequence, an overlong "/").
      {"a\x80z", "a_z"},
      {"a\xE3\x81", "a__"},
      {"a\xC0\xAF"
       "b",
       "a__b"},
      // Windows device names, in any case, with or without an extension.
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com1.log", "_Com1.log"},
      {"COM10.log", "COM10.log"},
      {"console.txt", "console.txt"},
  };
  for (const auto& [suggested, safe] : rows) {
    EXPECT_EQ(safe_file_name(suggested), safe) << "suggested: " << suggested;
  }
}

TEST(DownloadFiles, ALongNameIsCutOnACharacterBoundaryAndKeepsItsExtension) {
  std::string stem;
  for (int i = 0; i < 120; ++i) stem += "議";  // 3 bytes each
  // The input is 360 + 4 = 364 bytes. With ".pdf" kept, 196 bytes remain for the stem, and the
  // most whole characters that fit are 65, or 195 bytes, for a total of 199.
  const std::string safe = safe_file_name(stem + ".pdf");
  EXPECT_LE(safe.size(), 200u);
  EXPECT_TRUE(safe.ends_with("議.pdf")) << safe;
  // Taking off the 4 bytes of ".pdf" must leave a multiple of 3; any remainder would be part of a
  // split character.
  EXPECT_EQ((safe.size() - 4) % 3, 0u) << "a character was cut in two";

  // An extension that is itself over the limit cannot be kept whole, so the name is simply cut at
  // 200 bytes: "x." and 198 times "e".
  const std::string long_extension = "x." + std::string(300, 'e');
  EXPECT_EQ(safe_file_name(long_extension), long_extension.substr(0, 200));
}

// Number 0 means the name as it is, so a search can count up from 0. Only the last dot starts the
// extension, giving "archive.tar (1).gz", and a dot at the very front starts none, giving
// ".profile (1)".
TEST(DownloadFiles, NumbersGoBeforeTheLastExtension) {
  const std::vector<std::tuple<std::string, unsigned, std::string>> rows = {
      {"report.pdf", 0, "report.pdf"},       {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"}, {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"README", 3, "README (3)"},           {".profile", 1, ".profile (1)"},
      {"議事録.docx", 2, "議事録 (2).docx"},
  };
  for (const auto& [name, n, numbered] : rows) {
    EXPECT_EQ(numbered_name(name, n), numbered) << name << " #" << n;
  }
}

// Gives each test an empty folder and removes it afterwards, so names() can be compared with the
// complete expected content.
class DownloadMove : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps tests of one run apart, and the seed makes a clash between runs less
    // likely.
    folder_ =
        fs::temp_directory_path() /
        ("download-move-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended early can leave a folder of the same name behind; its files would count as
    // taken names and change the expected numbers.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Binary mode keeps the bytes as given on Windows too. The stream is a temporary, so the file is
  // closed when the statement ends and is not held open during a later move.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // shows that the file exists.
  std::string read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A set, because directory iteration has no fixed order. Names with a leading dot are included,
  // so leftover partial files would be noticed.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }
  std::string folder() const { return folder_.string(); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

 private:
  fs::path folder_;
};

TEST_F(DownloadMove, TheFileTakesItsNameOrTheFirstFreeNumberAndNothingIsReplaced) {
  write("partial-a", "first");
  auto first = move_without_replacing(path("partial-a"), folder(), "report.pdf");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "report.pdf");

  // Taken: the name and its first number (made by someone else meanwhile).
  write("report (1).pdf", "someone else's");
  write("partial-b", "second");
  auto second = move_without_replacing(path("partial-b"), folder(), "report.pdf");
  ASSERT_TRUE(second) << second.error();
  // "report.pdf" is held by the first move and "report (1).pdf" by the other file, so the count
  // goes 0, 1, 2 and stops at 2.
  EXPECT_EQ(*second, "report (2).pdf");

  EXPECT_EQ(read("report.pdf"), "first");
  EXPECT_EQ(read("report (1).pdf"), "someone else's");
  EXPECT_EQ(read("report (2).pdf"), "second");
  EXPECT_EQ(names(), (std::set<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf"}))
      << "the temporary files are gone, nothing else is there";
}

TEST_F(DownloadMove, AFreeNameIsTheFirstOneNoFileHas) {
  auto fresh = free_name_in(folder(), "minutes.txt");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, "minutes.txt");
  write("minutes.txt", "");
  write("minutes (1).txt", "");
  // Leaves a gap at 2: the search must return the lowest free number, not one past the highest in
  // use.
  write("minutes (3).txt", "");
  auto taken = free_name_in(folder(), "minutes.txt");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, "minutes (2).txt");
}

TEST_F(DownloadMove, ANamePromisedToAnotherDownloadIsNotFree) {
  write("minutes.txt", "");
  // The callback returns true for a name that is spoken for although no file has it yet. Number 0
  // is taken on disk and number 1 by the callback, which leaves 2.
  auto name = free_name_in(folder(), "minutes.txt", [](const std::string& candidate) {
    return candidate == "minutes (1).txt";
  });
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "minutes (2).txt");
}

TEST_F(DownloadMove, AFileThatCannotBeMovedIsAnErrorNamingTheTarget) {
  auto missing = move_without_replacing(path("never-written"), folder(), "report.pdf");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("report.pdf"), std::string::npos) << missing.error();
  // A failed move must leave nothing under the target name, or an empty "report.pdf" would look
  // like a finished download and push later ones to a number.
  EXPECT_TRUE(names().empty());
}

#ifndef _WIN32
TEST_F(DownloadMove, APartialFileIsHiddenAndNewEachTime) {
  auto one = create_partial_file(folder());
  auto two = create_partial_file(folder());
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  // The names are read back from the folder, so this checks files that really exist, not just
  // returned strings.
  for (const auto& name : names()) {
    EXPECT_TRUE(name.starts_with(".") && name.ends_with(".part")) << name;
  }
  // Exactly two entries: both calls created their file, and neither left anything else behind.
  EXPECT_EQ(names().size(), 2u);
}
#endif

}  // namespace
}  // namespace platform
