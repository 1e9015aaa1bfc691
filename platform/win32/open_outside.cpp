/*
 * Opens a URL in the user's handler after checking its form. open_outside first applies
 * is_openable_url, so a rejected text costs no thread, then runs shell_execute on a new thread and
 * joins it. The result passes through a local of the caller, written by that thread and read after
 * the join.
 */
#include "platform/win32/open_outside.hpp"

#include <windows.h>
// windows.h first: the shell headers rely on its definitions.
#include <objbase.h>
#include <shellapi.h>

#include "platform/core/thread.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::expected<void, std::string> shell_execute(const std::string& url) {
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring target = to_wide(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOASYNC: this thread ends right after, so the shell must finish here.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  std::expected<void, std::string> result;
  if (!::ShellExecuteExW(&info)) result = std::unexpected(last_error_text("cannot open " + url));
  // S_FALSE (COM was already initialised on this thread) counts as success and needs its
  // CoUninitialize too; after a failed init the call would be unbalanced.
  if (SUCCEEDED(init)) ::CoUninitialize();
  return result;
}

}  // namespace

bool is_openable_url(std::string_view text) {
  const auto colon = text.find(':');
  // In "C:\a" the colon is at index 1, so it fails; in "mailto:x" it is at 6 and the scan goes on.
  if (colon == std::string_view::npos || colon < 2 || !is_alpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return false;
  }
  // Control characters would reach the handler's command line.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::expected<void, std::string> open_outside(const std::string& url) {
  if (!is_openable_url(url)) return std::unexpected("not a URL: " + url);
  std::expected<void, std::string> result;
  // The lambda borrows url and result from this frame, so the join has to come before this
  // function returns.
  auto thread = Thread::spawn("open-outside", [&] { result = shell_execute(url); });
  if (!thread) return std::unexpected(thread.error());
  thread->join();
  return result;
}

}  // namespace platform::win32
