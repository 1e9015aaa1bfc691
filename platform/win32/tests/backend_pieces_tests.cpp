// The operating-system pieces of the Win32 backend: the UI queue, names and
// access rules of the single-instance objects, the pipe server's limits, and
// which texts may be opened outside.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/dialog_texts.hpp"
#include "platform/core/instance_message.hpp"
#include "platform/win32/instance_names.hpp"
#include "platform/win32/instance_server.hpp"
#include "platform/win32/open_outside.hpp"
#include "platform/win32/permission_dialog.hpp"
#include "platform/win32/single_instance.hpp"
#include "platform/win32/tests/support/dialogs.hpp"
#include "platform/win32/tests/ui_pump.hpp"
#include "platform/win32/ui_queue.hpp"
#include "platform/win32/user_identity.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

using testing::pump_until;
using namespace std::chrono_literals;

TEST(UiQueue, RoutinesFromOtherThreadsRunOnTheUiThreadInTheOrderPosted) {
  auto queue = UiQueue::create();
  ASSERT_TRUE(queue) << queue.error();
  const DWORD ui = ::GetCurrentThreadId();
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> off_thread{0};
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE((*queue)->post([&, i] {
        if (::GetCurrentThreadId() != ui) ++off_thread;
        std::lock_guard lock(mutex);
        order.push_back(i);
      }));
    }
  });
  poster.join();
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 200;
  }));
  EXPECT_EQ(off_thread.load(), 0);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  (*queue)->close();
}

TEST(UiQueue, ClosingDestroysWhatIsQueuedUnrunAndRefusesMore) {
  auto queue = UiQueue::create();
  ASSERT_TRUE(queue) << queue.error();
  auto token = std::make_shared<int>(0);
  bool ran = false;
  ASSERT_TRUE((*queue)->post([token, &ran] { ran = true; }));
  (*queue)->close();
  EXPECT_EQ(token.use_count(), 1) << "the waiting routine is gone, so waiters learn of it";
  EXPECT_FALSE((*queue)->post([] {}));
  testing::pump_pending();
  EXPECT_FALSE(ran);
}

TEST(InstanceNames, MutexInTheSessionNamespaceAndPipeNamedForSessionAndUser) {
  const auto names = instance_names("jp.example.app", 3, "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(names.mutex, L"Local\\jp.example.app.single-instance");
  EXPECT_EQ(names.pipe, L"\\\\.\\pipe\\jp.example.app.single-instance.3.S-1-5-21-1-2-3-1001");
  // A backslash would reach into another namespace.
  const auto odd = instance_names("a\\b/c", 1, "S-1");
  EXPECT_EQ(odd.mutex, L"Local\\a_b_c.single-instance");
}

std::wstring unique_pipe(const char* test) {
  return L"\\\\.\\pipe\\talvoro-test." + to_wide(test) + L"." +
         std::to_wstring(::GetCurrentProcessId());
}

struct Heard {
  std::mutex mutex;
  std::vector<SecondInstance> seconds;
  size_t count() {
    std::lock_guard lock(mutex);
    return seconds.size();
  }
};

TEST(InstanceServer, HearsACopyOfTheSameUserWithArgumentsAndDirectory) {
  Heard heard;
  const auto name = unique_pipe("same-user");
  auto server = InstanceServer::start(name, [&](SecondInstance second) {
    std::lock_guard lock(heard.mutex);
    heard.seconds.push_back(std::move(second));
  });
  ASSERT_TRUE(server) << server.error();
  const SecondInstance self{{"C:\\TALVORO\\talvoro.exe", "talvoro://callback?code=X"},
                            "C:\\Users\\me\\デスクトップ"};
  auto sent = forward_to_primary(name, self);
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(pump_until([&] { return heard.count() == 1; }));
  EXPECT_EQ(heard.seconds[0].args, self.args);
  EXPECT_EQ(heard.seconds[0].cwd, self.cwd);
}

TEST(InstanceServer, AClientThatFailsTheUserCheckIsNotHeard) {
  Heard heard;
  const auto name = unique_pipe("other-user");
  std::atomic<int> checked{0};
  auto server = InstanceServer::start(
      name,
      [&](SecondInstance second) {
        std::lock_guard lock(heard.mutex);
        heard.seconds.push_back(std::move(second));
      },
      [&](HANDLE) -> std::expected<void, std::string> {
        ++checked;
        return std::unexpected(std::string("the sender runs as another user"));
      });
  ASSERT_TRUE(server) << server.error();
  auto sent =
      forward_to_primary(name, SecondInstance{{"prog", "talvoro://callback?code=X"}, "C:\\"});
  EXPECT_FALSE(sent) << "no acknowledgement for a refused sender";
  EXPECT_EQ(checked.load(), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(heard.count(), 0u);
}

// A raw client: connects and writes what the test gives it.
UniqueHandle connect_raw(const std::wstring& name) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    UniqueHandle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (pipe) return pipe;
    ::WaitNamedPipeW(name.c_str(), 100);
  }
  return UniqueHandle();
}

TEST(InstanceServer, OverlongAndStalledMessagesAreDroppedAndTheNextCopyIsStillHeard) {
  Heard heard;
  const auto name = unique_pipe("limits");
  auto server = InstanceServer::start(
      name,
      [&](SecondInstance second) {
        std::lock_guard lock(heard.mutex);
        heard.seconds.push_back(std::move(second));
      },
      client_is_our_user, 300ms);
  ASSERT_TRUE(server) << server.error();
  {
    auto pipe = connect_raw(name);
    ASSERT_TRUE(pipe);
    const uint32_t size = static_cast<uint32_t>(MAX_INSTANCE_MESSAGE + 1);
    const std::array<unsigned char, 4> header{
        static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
        static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    const auto sent_at = std::chrono::steady_clock::now();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(pipe.get(), header.data(), 4, &written, nullptr));
    // The server hangs up on the length alone, long before its read timeout.
    char answer = 0;
    DWORD got = 0;
    EXPECT_FALSE(::ReadFile(pipe.get(), &answer, 1, &got, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 250ms);
  }
  const auto stalled_since = std::chrono::steady_clock::now();
  {
    auto pipe = connect_raw(name);
    ASSERT_TRUE(pipe);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(pipe.get(), "\0\0", 2, &written, nullptr));  // half a length
    // Held open: the server must give up on its own.
    auto sent = forward_to_primary(name, SecondInstance{{"prog"}, "C:\\"});
    EXPECT_TRUE(sent) << sent.error();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - stalled_since, 250ms)
      << "the stalled sender held the pipe until its read timed out";
  ASSERT_TRUE(pump_until([&] { return heard.count() == 1; }));
  EXPECT_EQ(heard.seconds[0].args, std::vector<std::string>{"prog"});
}

TEST(InstanceServer, ThePipeIsForTheCurrentUserAlone) {
  const auto name = unique_pipe("dacl");
  auto server = InstanceServer::start(name, [](SecondInstance) {});
  ASSERT_TRUE(server) << server.error();
  auto pipe = connect_raw(name);
  ASSERT_TRUE(pipe);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalPtr<void> owned(descriptor);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  auto user = current_user();
  ASSERT_TRUE(user) << user.error();
  EXPECT_TRUE(::EqualSid(&allowed->SidStart, user->sid.data()));
}

bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

TEST(InstanceServer, ASecondServerForTheSameNameIsRefused) {
  if (under_wine()) GTEST_SKIP() << "Wine 8 does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  const auto name = unique_pipe("squat");
  auto first = InstanceServer::start(name, [](SecondInstance) {});
  ASSERT_TRUE(first) << first.error();
  auto second = InstanceServer::start(name, [](SecondInstance) {});
  EXPECT_FALSE(second) << "the first pipe instance belongs to whoever made it";
}

TEST(PermissionDialog, AsksInTheSharedJapaneseWordsForTheDevicesAsked) {
  EXPECT_EQ(permission_question({"https://app.example", {PermissionKind::Microphone}}),
            "https://app.example にマイクの使用を許可しますか？");
  using dialog_texts::media_question;
  EXPECT_EQ(permission_question({"https://app.example", {PermissionKind::Camera}}),
            media_question("https://app.example", {false, true, false}));
  EXPECT_EQ(permission_question(
                {"https://app.example", {PermissionKind::Microphone, PermissionKind::Camera}}),
            media_question("https://app.example", {true, true, false}));
}

// Every text of a dialog's controls, as a user reads them.
std::vector<std::wstring> texts_in(HWND dialog) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM out) -> BOOL {
        auto text = testing::text_of(child);
        if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool has(const std::vector<std::wstring>& texts, const std::string& wanted) {
  return std::find(texts.begin(), texts.end(), to_wide(wanted)) != texts.end();
}

TEST(PermissionDialog, TheUsersAnswerInTheDialogIsTheAnswerAndClosingItIsNone) {
  auto prompt = dialog_prompt();
  const std::pair<int, std::optional<bool>> cases[] = {
      {ALLOW_BUTTON, true}, {DENY_BUTTON, false}, {IDCANCEL, std::nullopt}};
  for (const auto& [button, expected] : cases) {
    SCOPED_TRACE(button);
    std::optional<std::optional<bool>> answer;
    std::vector<std::wstring> shown;
    std::wstring title;
    std::thread user([&, button = button] {
      HWND dialog = nullptr;
      for (int i = 0; i < 300 && !dialog; ++i) {
        dialog = testing::dialog_of(::GetCurrentProcessId());
        if (!dialog) std::this_thread::sleep_for(10ms);
      }
      if (!dialog) return;
      std::this_thread::sleep_for(50ms);  // its controls are made after the window
      shown = texts_in(dialog);
      title = testing::text_of(dialog);
      if (button == IDCANCEL) {
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);  // the close box
      } else {
        testing::press(dialog, button);
      }
    });
    // Modal: it returns with the answer (the window calls it from a message
    // of its own, never inside the engine's event or the UI queue's drain).
    prompt(nullptr, {"https://app.example", {PermissionKind::Microphone}},
           [&answer](std::optional<bool> allow) { answer = allow; });
    user.join();
    EXPECT_TRUE(has(shown, "https://app.example にマイクの使用を許可しますか？"));
    EXPECT_TRUE(has(shown, std::string(dialog_texts::MEDIA_ALLOW)));
    EXPECT_TRUE(has(shown, std::string(dialog_texts::MEDIA_DENY)));
    EXPECT_EQ(title, to_wide(dialog_texts::MEDIA_TITLE));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, expected);
  }
}

TEST(OpenOutside, OnlyUrlsWithASchemeOfTwoOrMoreLettersAreOpened) {
  struct Case {
    const char* text;
    bool openable;
  };
  const std::array<Case, 11> cases{{
      {"https://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+81-3-0000-0000", true},
      {"ms-settings:privacy", true},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"c:/windows/notepad.exe", false},
      {"\\\\server\\share\\x.exe", false},
      {"notepad.exe", false},
      {"1http://x", false},
      {"", false},
      {"https://example.com/\r\nx", false},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(is_openable_url(c.text), c.openable) << c.text;
  }
  auto refused = open_outside("C:\\Windows\\System32\\calc.exe");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not a URL: C:\\Windows\\System32\\calc.exe");
}

}  // namespace
}  // namespace platform::win32
