// Real processes under the Win32 backend: two copies of a program meeting
// through the single-instance pipe, the shell's "open" verb reaching a
// stand-in browser, and the shipped executable without the WebView2 Runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/single_instance_win.hpp"
#include "platform/win32/open_outside.hpp"
#include "platform/win32/tests/support/child_process.hpp"
#include "platform/win32/tests/support/dialogs.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_backend.hpp"

namespace platform::win32 {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::dialog_of;
using testing::fresh_directory;
using testing::message_of;
using testing::own_directory;
using testing::press;
using testing::read_file;
using testing::text_of;
using testing::windows_path;

// Polls `done` every 50 ms. The condition is tried before the clock, so it runs at least once and
// gets a last try after the final sleep. `limit` bounds the polling, not the time a single call of
// `done` may take.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Splits at LF and drops one CR before it, so "a\r\nb\n" gives {"a", "b"}: the final newline opens
// no further line. Blank lines inside the text stay as "", and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // For a last line without a newline `end` is npos, which substr takes as "up to the end of the
    // text".
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    // Text-mode standard error on Windows ends lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(SingleInstance, ASecondCopyHandsItsCallbackAndDirectoryToTheFirstAndEnds) {
  const std::wstring dir = fresh_directory(L"talvoro-probe");
  const std::wstring log = dir + L"\\probe.log";
  ::DeleteFileW(log.c_str());
  ::SetEnvironmentVariableW(L"TALVORO_PROBE_LOG", log.c_str());
  ::SetEnvironmentVariableW(
      L"TALVORO_PROBE_ID",
      (L"jp.talvoro.probe." + std::to_wstring(::GetCurrentProcessId())).c_str());
  const std::wstring probe = L"\"" + own_directory() + L"win32_instance_probe.exe\"";

  // Both copies inherit the log path and the id from this process's environment, so the variables
  // must be set before the first start. The process id in the probe's id keeps test runs going on
  // side by side from meeting each other.
  auto first = ChildProcess::start(probe);
  ASSERT_TRUE(first);
  // The second copy is started only after "ready" is logged, so the roles do not depend on
  // start-up speed. A log that does not exist yet reads as "" and the poll goes on.
  ASSERT_TRUE(wait_for([&] { return read_file(log).find("ready") != std::string::npos; }, 30s))
      << read_file(log);
  // Only this copy runs in `dir`, so the "cwd: " line expected below shows whose directory was
  // passed on.
  auto second = ChildProcess::start(probe + L" talvoro://callback?code=X", dir);
  ASSERT_TRUE(second);
  // A timeout gives nullopt, which equals no status, so a hang fails here too. The wait must come
  // before output(), which has the captured text only once the child has ended.
  EXPECT_EQ(second->wait(30s), 0u) << second->output();
  EXPECT_EQ(lines_of(second->output()), std::vector<std::string>{"handed over"});
  // Once the first copy has ended its log is complete, so the exact comparison below does not race
  // with its writing.
  EXPECT_EQ(first->wait(30s), 0u) << first->output();

  const auto lines = lines_of(read_file(log));
  const std::vector<std::string> expected{
      "ready",
      R"(deep-link: ["talvoro://callback?code=X"])",
      "second: talvoro://callback?code=X",
      "cwd: " + to_utf8(dir),
      "finished",
  };
  EXPECT_EQ(lines, expected) << "the deep link is announced before the callback runs";
}

TEST(SingleInstance, ARealCopyIsHeardWhileTwoHundredSilentClientsHoldThePipe) {
  const std::wstring dir = fresh_directory(L"talvoro-flood");
  const std::wstring log = dir + L"\\probe.log";
  ::DeleteFileW(log.c_str());
  const std::string id = "jp.talvoro.flood." + std::to_string(::GetCurrentProcessId());
  ::SetEnvironmentVariableW(L"TALVORO_PROBE_LOG", log.c_str());
  ::SetEnvironmentVariableW(L"TALVORO_PROBE_ID", to_wide(id).c_str());
  const std::wstring probe = L"\"" + own_directory() + L"win32_instance_probe.exe\"";

  auto first = ChildProcess::start(probe);
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_for([&] { return read_file(log).find("ready") != std::string::npos; }, 30s))
      << "waited 30 s for the first copy to be ready: " << read_file(log);
  // Built from the same id the probe reads from its environment, so the clients below connect to
  // the first copy's pipe.
  auto names = instance::instance_names_for(id);
  ASSERT_TRUE(names) << names.error();
  // Holds the connections until the test returns. Streams dropped inside the loop would not be
  // there when the second copy starts.
  std::vector<std::unique_ptr<instance::Stream>> silent;
  for (int i = 0; i < 200; ++i) {
    // The deadline is counted anew for each client: 10 s from its own attempt, not 10 s for all
    // 200.
    auto client = instance::connect_to_primary(to_utf8(names->pipe), instance::Clock::now() + 10s);
    ASSERT_TRUE(client) << "silent client " << i << ": " << client.error();
    silent.push_back(std::move(*client));
  }
  auto second = ChildProcess::start(probe + L" talvoro://callback?code=X", dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(30s), 0u) << second->output();
  EXPECT_EQ(lines_of(second->output()), std::vector<std::string>{"handed over"});
  EXPECT_EQ(first->wait(30s), 0u) << first->output();
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(lines_of(read_file(log)), (std::vector<std::string>{
                                          "ready",
                                          R"(deep-link: ["talvoro://callback?code=X"])",
                                          "second: talvoro://callback?code=X",
                                          "cwd: " + to_utf8(dir),
                                          "finished",
                                      }));
}

// HKCR\<scheme>\shell\open\command set for the test's life, as Wine's shell
// reads it (Wine 8 ignores HKCU\Software\Classes there).
class SchemeHandler {
 public:
  // Saves the key's default value, then overwrites it with `command`. If the key cannot be opened,
  // handle_ stays null: ok() reports that, and the destructor has nothing to undo.
  SchemeHandler(const std::wstring& scheme, const std::wstring& command)
      : key_(scheme + L"\\shell\\open\\command") {
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &handle_, nullptr) != ERROR_SUCCESS) {
      handle_ = nullptr;
      return;
    }
    std::wstring old(1024, L'\0');
    // The registry counts in bytes, not characters: the 1024 characters are offered as 2048 bytes.
    DWORD size = static_cast<DWORD>(old.size() * sizeof(wchar_t));
    DWORD type = 0;
    if (::RegQueryValueExW(handle_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old.data()),
                           &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      // `size` now holds the bytes stored, usually with the terminating null. "abc" comes back as
      // 8 bytes, so 4 characters, and the loop below cuts it to 3.
      old.resize(size / sizeof(wchar_t));
      while (!old.empty() && old.back() == L'\0') old.pop_back();
      old_ = old;
    }
    set(command);
  }
  // Writes the saved command back, or deletes the default value when none was saved. Both need the
  // handle, so it is closed last.
  ~SchemeHandler() {
    if (!handle_) return;
    if (old_) {
      set(*old_);
    } else {
      ::RegDeleteValueW(handle_, nullptr);
    }
    ::RegCloseKey(handle_);
  }
  bool ok() const { return handle_ != nullptr; }

 private:
  // REG_SZ data is stored with its terminating null, hence the + 1: a value of 3 characters is
  // written as 8 bytes.
  void set(const std::wstring& value) {
    ::RegSetValueExW(handle_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring key_;
  HKEY handle_ = nullptr;
  // nullopt means no earlier string was saved, which is different from a saved empty string: that
  // one is written back.
  std::optional<std::wstring> old_;
};

TEST(OpenOutside, HttpsAndMailtoReachTheirHandlerAndASchemeWithoutOneFailsWithAText) {
  const std::wstring dir = fresh_directory(L"talvoro-open");
  const std::wstring record = dir + L"\\opened.txt";
  ::DeleteFileW(record.c_str());
  // The shell puts the URL in place of %1. The quotes keep the URL one argument, and do the same
  // for the two paths when a directory name has a space.
  const std::wstring command =
      L"\"" + own_directory() + L"win32_record_url.exe\" \"" + record + L"\" \"%1\"";
  SchemeHandler https(L"https", command);
  SchemeHandler mailto(L"mailto", command);
  ASSERT_TRUE(https.ok() && mailto.ok());

  // The `&` and the percent escapes must arrive unaltered, since the recorded line is compared
  // with this string exactly.
  const std::string page = "https://example.com/docs?lang=ja&q=%E9%9F%B3";
  auto opened = open_outside(page);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(open_outside("mailto:support@example.com"));
  // The handlers are processes of their own and may still be starting when open_outside returns,
  // so the record is polled until it has two lines.
  ASSERT_TRUE(wait_for([&] { return lines_of(read_file(record)).size() >= 2; }, 20s))
      << read_file(record);
  auto lines = lines_of(read_file(record));
  // Either handler may write first. Sorting puts "https" before "mailto", the order of the
  // expected list.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{page, "mailto:support@example.com"}));

  auto tel = open_outside("tel:+81-3-0000-0000");
  ASSERT_FALSE(tel);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(tel.error().rfind("cannot open tel:+81-3-0000-0000: ", 0), 0u) << tel.error();
}

std::wstring built(const char* variable) {
  // An unset variable gives an empty string, which the callers assert against. "/work/app.exe"
  // becomes "Z:\work\app.exe" with the quotes included, ready to use as a command line.
  const char* path = std::getenv(variable);
  return path ? L"\"" + windows_path(path) + L"\"" : std::wstring();
}

// Visible top-level windows of process `pid` (the dialog included).
size_t visible_top_level_windows(DWORD pid) {
  // Travels through LPARAM, because a lambda passed as a Windows callback can capture nothing.
  struct Count {
    DWORD pid;
    size_t seen;
  } count{pid, 0};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* counting = reinterpret_cast<Count*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == counting->pid && ::IsWindowVisible(window)) ++counting->seen;
        // TRUE keeps the enumeration going; FALSE would end it at this window.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count.seen;
}

TEST(ShippedExecutable, WithoutTheRuntimeItSaysSoInATaskDialogAloneAndOnStandardErrorAndEnds) {
  const std::wstring exe = built("TALVORO_TEST_DESKTOP");
  ASSERT_FALSE(exe.empty()) << "TALVORO_TEST_DESKTOP names the built executable";
  auto shell = ChildProcess::start(exe);
  ASSERT_TRUE(shell);
  HWND dialog = nullptr;
  // The assignment inside the condition keeps the window that ended the poll for the checks below.
  ASSERT_TRUE(wait_for([&] { return (dialog = dialog_of(shell->pid())) != nullptr; }, 30s))
      << "no message box; output: " << shell->output();
  std::this_thread::sleep_for(200ms);  // its controls are made after the window
  const auto texts = testing::texts_in(dialog);
  EXPECT_NE(std::find(texts.begin(), texts.end(), to_wide(runtime_missing_message())), texts.end())
      << "the dialog shows " << texts.size() << " texts, none of them the message";
  EXPECT_TRUE(
      testing::links_to(dialog, L"https://developer.microsoft.com/microsoft-edge/webview2/#download-section"))
      << "the runtime's page is a link";
  EXPECT_EQ(text_of(dialog), L"TAL:VORO");
  // Counted before OK is pressed, so the one window expected is the dialog itself.
  EXPECT_EQ(visible_top_level_windows(shell->pid()), 1u) << "an empty window stood behind it";
  press(dialog, IDOK);
  const auto status = shell->wait(30s);
  // Has to stop the test on a timeout, since the next line dereferences the status.
  ASSERT_TRUE(status) << "the shell did not end after OK";
  EXPECT_NE(*status, 0u);
  const auto lines = lines_of(shell->output());
  // Stops the test unless there is exactly one line, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << shell->output();
  EXPECT_NE(lines[0].find(runtime_missing_message()), std::string::npos) << lines[0];
}

TEST(ShippedExecutable, TheWrongIdentityVariantEndsWith101AndOneLine) {
  const std::wstring exe = built("TALVORO_TEST_DESKTOP_BETA");
  ASSERT_FALSE(exe.empty()) << "TALVORO_TEST_DESKTOP_BETA names the built variant";
  auto shell = ChildProcess::start(exe);
  ASSERT_TRUE(shell);
  // A program that hangs, for instance behind a dialog nobody closes, is ended by wait and gives
  // nullopt, which is not 101.
  EXPECT_EQ(shell->wait(30s), 101u);
  EXPECT_EQ(dialog_of(shell->pid()), nullptr);
  const auto lines = lines_of(shell->output());
  ASSERT_EQ(lines.size(), 1u) << shell->output();
  EXPECT_EQ(lines[0],
            "ビルドの札が食い違っています: identifier が `jp.talvoro.desktop.beta` ですが、"
            "このビルドの変種では `jp.talvoro.desktop` のはずです。scripts/desktop-windows "
            "でビルドし直してください (desktop/README.md)");
}

}  // namespace
}  // namespace platform::win32
