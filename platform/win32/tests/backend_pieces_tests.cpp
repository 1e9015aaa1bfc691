// The operating-system pieces of the Win32 backend: the UI queue, names and
// access rules of the single-instance objects, and which texts may be opened
// outside.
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
#include "platform/core/single_instance_win.hpp"
#include "platform/win32/network_monitor.hpp"
#include "platform/win32/open_outside.hpp"
#include "platform/win32/permission_dialog.hpp"
#include "platform/win32/tests/support/dialogs.hpp"
#include "platform/win32/tests/ui_pump.hpp"
#include "platform/win32/ui_queue.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

using testing::pump_until;
using namespace std::chrono_literals;

// NLM_CONNECTIVITY as netlistmgr.h defines it: a network is there at any
// level above "no traffic", over either protocol.
TEST(NetworkMonitor, AnyConnectivityAboveNoTrafficIsANetwork) {
  struct Row {
    DWORD connectivity;
    bool available;
  };
  // The values are flags that combine, so each row is tested as a whole: 0x0001 | 0x0002 gives
  // 0x0003 and is still no network, while 0x0001 | 0x0400 gives 0x0401 and is one, because IPv6
  // alone is enough.
  const Row rows[] = {
      {0x0000, false},           // DISCONNECTED
      {0x0001 | 0x0002, false},  // IPV4_NOTRAFFIC | IPV6_NOTRAFFIC
      {0x0010, true},            // IPV4_SUBNET
      {0x0020, true},            // IPV4_LOCALNETWORK
      {0x0040, true},            // IPV4_INTERNET
      {0x0001 | 0x0400, true},   // IPV4_NOTRAFFIC | IPV6_INTERNET
      {0x0100, true},            // IPV6_SUBNET
  };
  for (const auto& row : rows) {
    EXPECT_EQ(network_available(row.connectivity), row.available) << std::hex << row.connectivity;
  }
}

TEST(UiQueue, TheWindowMessageRunsRoutinesFromOtherThreadsOnTheUiThreadInOrder) {
  auto queue = make_ui_queue();
  ASSERT_TRUE(queue) << queue.error();
  const DWORD ui = ::GetCurrentThreadId();
  std::mutex mutex;
  std::vector<int> order;
  // Atomic because a routine counts here before it takes the mutex.
  std::atomic<int> off_thread{0};
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      // `i` is copied because the routine may run after the loop has moved on. ASSERT_TRUE leaves
      // this lambda, not the test: a refused post ends the posting, and the count awaited below
      // then stays short of 200.
      ASSERT_TRUE((*queue)->post([&, i] {
        if (::GetCurrentThreadId() != ui) ++off_thread;
        std::lock_guard lock(mutex);
        order.push_back(i);
      }));
    }
  });
  // Joined before any message is pumped, so all 200 posts must return without waiting for their
  // routines to run; a post that waited for its routine would hang here.
  poster.join();
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 200;
  }));
  EXPECT_EQ(off_thread.load(), 0);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  (*queue)->close();
}

TEST(UiQueue, ClosingRunsWhatIsQueuedAndRefusesMore) {
  auto queue = make_ui_queue();
  ASSERT_TRUE(queue) << queue.error();
  bool ran = false;
  // No message is pumped between this post and the check of `ran`, so the message loop cannot be
  // what runs the routine.
  ASSERT_TRUE((*queue)->post([&ran] { ran = true; }));
  (*queue)->close();
  EXPECT_TRUE(ran) << "accepted before the end, so it ran";
  EXPECT_FALSE((*queue)->post([] {}));
}

TEST(InstanceNames, MutexInTheSessionNamespaceAndPipeNamedForSessionAndUser) {
  using instance::instance_names;
  const auto names = instance_names("jp.example.app", 3, "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(names.mutex, L"Local\\jp.example.app.single-instance");
  EXPECT_EQ(names.pipe, L"\\\\.\\pipe\\jp.example.app.single-instance.3.S-1-5-21-1-2-3-1001");
  // A backslash would reach into another namespace.
  const auto odd = instance_names("a\\b/c", 1, "S-1");
  // The backslash and the slash inside the identifier both become underscores; the one backslash
  // left is the separator after `Local`.
  EXPECT_EQ(odd.mutex, L"Local\\a_b_c.single-instance");
}

// The process id keeps two test runs on one machine from meeting on the same pipe, and the label
// does the same for tests within a run.
std::string unique_pipe(const char* test) {
  return std::string("\\\\.\\pipe\\talvoro-test.") + test + "." +
         std::to_string(::GetCurrentProcessId());
}

TEST(InstancePipe, IsForTheCurrentUserAlone) {
  const auto name = unique_pipe("dacl");
  auto listener = instance::listen_on_pipe(name);
  ASSERT_TRUE(listener) << listener.error();
  // Opens the client end, which shares the pipe's security descriptor. OPEN_EXISTING succeeds only
  // if a server instance is already there, and GENERIC_READ includes the READ_CONTROL right that
  // GetSecurityInfo needs below.
  UniqueHandle pipe(::CreateFileW(to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(pipe) << "the first instance is there before anyone accepts";
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // `dacl`, and later `ace`, point into this one allocation, so it has to live to the end of the
  // test and they are not freed themselves.
  LocalPtr<void> owned(descriptor);
  // A null DACL would let everyone in, which is different from an empty one that lets nobody in.
  // So the pointer is checked first, and then that there is exactly one entry.
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  auto user = instance::current_user();
  ASSERT_TRUE(user) << user.error();
  // The SID is stored inside the entry, beginning at SidStart, so the address of that field is the
  // SID to compare.
  EXPECT_TRUE(::EqualSid(&allowed->SidStart, user->sid.data()));
}

// Wine's ntdll exports `wine_get_version`; the one in Windows does not.
bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

TEST(InstancePipe, ASecondServerForTheSameNameIsRefused) {
  if (under_wine()) GTEST_SKIP() << "Wine 8 does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  const auto name = unique_pipe("squat");
  auto first = instance::listen_on_pipe(name);
  ASSERT_TRUE(first) << first.error();
  // `first` is still in scope and holds the name while the second listener is tried.
  auto second = instance::listen_on_pipe(name);
  EXPECT_FALSE(second) << "the first pipe instance belongs to whoever made it";
}

TEST(PermissionDialog, AsksInTheSharedJapaneseWordsForTheDevicesAsked) {
  EXPECT_EQ(permission_question({"https://app.example", {PermissionKind::Microphone}}),
            "https://app.example にマイクの使用を許可しますか？");
  using dialog_texts::media_question;
  // The flags stand in the order microphone, camera, and a third that stays false here: camera
  // alone is {false, true, false}, both devices are {true, true, false}. The literal above pins
  // the wording once; these rows pin the choice of devices.
  EXPECT_EQ(permission_question({"https://app.example", {PermissionKind::Camera}}),
            media_question("https://app.example", {false, true, false}));
  EXPECT_EQ(permission_question(
                {"https://app.example", {PermissionKind::Microphone, PermissionKind::Camera}}),
            media_question("https://app.example", {true, true, false}));
}

// Every text of a dialog's controls, as a user reads them.
std::vector<std::wstring> texts_in(HWND dialog) {
  // EnumChildWindows calls back before it returns, so a pointer to this local vector can travel
  // through the LPARAM. The lambda must capture nothing to serve as a plain callback, and its TRUE
  // keeps the enumeration going.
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
    // The outer optional tells whether the callback ran at all, the inner one what it said.
    // Closing the dialog must give a filled outer and an empty inner value, which a single
    // optional could not tell from no callback.
    std::optional<std::optional<bool>> answer;
    std::vector<std::wstring> shown;
    std::wstring title;
    int default_button = 0;
    testing::use_the_desktop();
    // The prompt blocks this thread until it is answered, so the user has to be played from
    // another one, started beforehand.
    std::thread user([&, button = button] {
      // The dialog is found by one of its buttons; the close-box case therefore looks for the
      // allow button. The texts are read before answering, because the answer ends the dialog.
      HWND dialog = testing::wait_for_dialog(button == IDCANCEL ? ALLOW_BUTTON : button);
      shown = texts_in(dialog);
      title = testing::text_of(dialog);
      default_button = testing::default_button_of(dialog);
      testing::answer(dialog, button);  // IDCANCEL: the close box
    });
    // Modal: it returns with the answer (the window calls it from a message
    // of its own, never inside the engine's event or the UI queue's drain).
    prompt(nullptr, {"https://app.example", {PermissionKind::Microphone}},
           [&answer](std::optional<bool> allow) { answer = allow; });
    // `shown`, `title` and `default_button` are written by the other thread without a lock; the
    // join is what makes them ready to read.
    user.join();
    EXPECT_TRUE(has(shown, "https://app.example にマイクの使用を許可しますか？"));
    EXPECT_TRUE(has(shown, std::string(dialog_texts::MEDIA_ALLOW)));
    EXPECT_TRUE(has(shown, std::string(dialog_texts::MEDIA_DENY)));
    EXPECT_EQ(title, to_wide(dialog_texts::MEDIA_TITLE));
    EXPECT_EQ(default_button, DENY_BUTTON) << "Enter denies";
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, expected);
  }
}

TEST(OpenOutside, OnlyUrlsWithASchemeOfTwoOrMoreLettersAreOpened) {
  struct Case {
    const char* text;
    bool openable;
  };
  // A drive letter looks like a scheme: `C:` and `c:` would pass if one letter were enough, hence
  // the minimum of two. `1http` fails because a scheme starts with a letter, and the last row
  // shows that a line break spoils an otherwise good URL.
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
