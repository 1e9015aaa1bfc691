/*
 * Finds out which user and session a process belongs to, and builds the mutex and pipe names from
 * that. current_user() and user_of_process() both go through user_of(), so their results can be
 * compared field by field. instance_names_for() joins the current user's SID and session with the
 * identifier. Nothing is cached or shared between calls.
 */
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <cstdio>

#include "platform/core/process_info.hpp"
#include "platform/core/single_instance_win.hpp"

namespace platform::instance {
namespace {

// Closes whatever non-null handle it gets, so wrap only results whose failure value is null, as
// with OpenProcess, and not INVALID_HANDLE_VALUE.
struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

std::string last_error(const std::string& what) {
  return windows_error_text(what, ::GetLastError());
}

std::expected<std::vector<uint8_t>, std::string> token_user_sid(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The sizing call is expected to fail for want of a buffer; only a size still at 0 is a real
  // error.
  if (size == 0) return std::unexpected(last_error("cannot size the token's user"));
  std::vector<uint8_t> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return std::unexpected(last_error("cannot read the token's user"));
  }
  // This pointer leads into buffer itself, so the SID's bytes are copied out before buffer goes.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!::IsValidSid(sid)) return std::unexpected(std::string("the token's user SID is invalid"));
  const auto* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + ::GetLengthSid(sid));
}

// The handle and pid must name the same process: the SID comes from the handle's token, the
// session from the pid.
std::expected<ProcessUser, std::string> user_of(HANDLE process, DWORD pid) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) {
    return std::unexpected(last_error("cannot open the token of process " + std::to_string(pid)));
  }
  OwnedHandle token(raw);
  auto sid = token_user_sid(token.get());
  if (!sid) return std::unexpected(sid.error());
  DWORD session = 0;
  if (!::ProcessIdToSessionId(pid, &session)) {
    return std::unexpected(last_error("cannot read the session of process " + std::to_string(pid)));
  }
  return ProcessUser{std::move(*sid), session};
}

// Backslashes separate namespaces in object names; control characters have no
// place in a name. Everything else, letters of any script included, stays.
std::wstring name_part(const std::string& text) {
  std::wstring part = wide_from_utf8(text);
  for (auto& c : part) {
    if (c == L'\\' || c == L'/' || c < 0x20) c = L'_';
  }
  // An identifier such as a\b/c becomes a_b_c, and an empty one a single underscore, so the part
  // is never empty.
  return part.empty() ? std::wstring(L"_") : part;
}

}  // namespace

// Takes the code as an argument so that a caller can save it before other calls overwrite the
// thread's last error.
std::string windows_error_text(const std::string& what, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length ? utf8_from_wide(std::wstring_view(text, length)) : std::string();
  if (text) ::LocalFree(text);
  // System messages usually end in a full stop and a line break, which would split the log line
  // before the code. Code 5 on an English system gives "what: Access is denied (0x00000005)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(code));
  return what + ": " + (message.empty() ? std::string("error") : message) + " (" + hex + ")";
}

std::expected<ProcessUser, std::string> current_user() {
  // GetCurrentProcess returns a pseudo-handle that needs no closing, so it is not wrapped.
  return user_of(::GetCurrentProcess(), ::GetCurrentProcessId());
}

std::expected<ProcessUser, std::string> user_of_process(DWORD pid) {
  // Held until user_of() returns: while the handle is open, Windows cannot give the pid to another
  // process between the two lookups.
  OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::unexpected(last_error("cannot open process " + std::to_string(pid)));
  return user_of(process.get(), pid);
}

std::expected<std::string, std::string> sid_string(const std::vector<uint8_t>& sid) {
  wchar_t* text = nullptr;
  std::vector<uint8_t> copy = sid;  // ConvertSidToStringSidW takes a non-const SID
  if (!::ConvertSidToStringSidW(copy.data(), &text)) {
    return std::unexpected(last_error("cannot write the user's SID"));
  }
  std::string out = utf8_from_wide(text);
  ::LocalFree(text);
  return out;
}

InstanceNames instance_names(const std::string& identifier, uint32_t session,
                             const std::string& user_sid) {
  const std::wstring id = name_part(identifier);
  return InstanceNames{
      L"Local\\" + id + L".single-instance",
      L"\\\\.\\pipe\\" + id + L".single-instance." + std::to_wstring(session) + L"." +
          name_part(user_sid),
  };
}

std::expected<InstanceNames, std::string> instance_names_for(const std::string& identifier) {
  auto user = current_user();
  if (!user) return std::unexpected(user.error());
  auto sid = sid_string(user->sid);
  if (!sid) return std::unexpected(sid.error());
  return instance_names(identifier, user->session, *sid);
}

}  // namespace platform::instance
