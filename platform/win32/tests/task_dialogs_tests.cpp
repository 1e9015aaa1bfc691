// The backend's own task dialogs, answered as a user would (Wine's common
// controls draw them with the null graphics driver).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/dialog_texts.hpp"
#include "platform/win32/task_dialogs.hpp"
#include "platform/win32/tests/support/dialogs.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

using namespace std::chrono_literals;

struct Shown {
  std::vector<std::wstring> texts;
  std::wstring title;
  int default_button = 0;  // what Enter presses
};

// Waits on another thread for the dialog of this process, reads it and
// answers it with `button` (IDCANCEL: the close box).
std::thread user_answering(int button, Shown& shown) {
  testing::use_the_desktop();
  return std::thread([button, &shown] {
    HWND dialog = testing::wait_for_dialog(button == IDCANCEL ? WAIT_BUTTON : button);
    shown.texts = testing::texts_in(dialog);
    shown.title = testing::text_of(dialog);
    shown.default_button = testing::default_button_of(dialog);
    testing::answer(dialog, button);  // IDCANCEL: the close box
  });
}

bool has(const std::vector<std::wstring>& texts, std::string_view wanted) {
  return std::find(texts.begin(), texts.end(), to_wide(wanted)) != texts.end();
}

TEST(UnresponsiveDialog, AsksInJapaneseWithWaitAsTheDefaultAndClosingItWaits) {
  const std::pair<int, bool> cases[] = {
      {RELOAD_BUTTON, true}, {WAIT_BUTTON, false}, {IDCANCEL, false}};
  for (const auto& [button, reload] : cases) {
    SCOPED_TRACE(button);
    Shown shown;
    auto user = user_answering(button, shown);
    const bool answer = ask_reload_unresponsive(nullptr);
    user.join();
    EXPECT_EQ(answer, reload);
    EXPECT_EQ(shown.default_button, WAIT_BUTTON);
    EXPECT_EQ(shown.title, to_wide(dialog_texts::UNRESPONSIVE_TITLE));
    EXPECT_TRUE(has(shown.texts, dialog_texts::UNRESPONSIVE_QUESTION));
    EXPECT_TRUE(has(shown.texts, dialog_texts::UNRESPONSIVE_WAIT));
    EXPECT_TRUE(has(shown.texts, dialog_texts::UNRESPONSIVE_RELOAD));
  }
}

TEST(EngineFailureDialog, ShowsTheMessageUnderTheCaptionWithTheRuntimesPageAsALink) {
  const std::string message = std::string("ランタイムがありません。") + RUNTIME_PAGE + " から。";
  Shown shown;
  bool linked = false;
  testing::use_the_desktop();
  std::thread user([&] {
    HWND dialog = testing::wait_for_dialog(IDOK);
    shown.texts = testing::texts_in(dialog);
    shown.title = testing::text_of(dialog);
    linked = testing::links_to(dialog, to_wide(RUNTIME_PAGE));
    testing::answer(dialog, IDOK);
  });
  show_engine_failure("TAL:VORO", message);
  user.join();
  EXPECT_EQ(shown.title, L"TAL:VORO");
  EXPECT_TRUE(has(shown.texts, message));
  EXPECT_TRUE(linked);
}

}  // namespace
}  // namespace platform::win32
