/*
 * Reads a process's user SID from its access token and its session from its process id. Both
 * lookups share user_of() and differ in the handle they pass: the current process has a pseudo
 * handle that needs no closing, while another process is opened first. The SID is copied out as
 * plain bytes, so the result outlives the token and compares by value.
 */
#include "platform/win32/user_identity.hpp"

#include <sddl.h>

#include "platform/win32/handles.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

std::expected<std::vector<uint8_t>, std::string> token_user_sid(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The sizing call fails by design, having no buffer; only a size still at zero is a real error.
  if (size == 0) return std::unexpected(last_error_text("cannot size the token's user"));
  std::vector<uint8_t> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return std::unexpected(last_error_text("cannot read the token's user"));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!::IsValidSid(sid)) return std::unexpected(std::string("the token's user SID is invalid"));
  const auto* bytes = static_cast<const uint8_t*>(sid);
  // User.Sid points into buffer, so its bytes are copied before buffer goes. The length is 8 plus
  // 4 for each sub-authority: S-1-5-18 takes 12 bytes.
  return std::vector<uint8_t>(bytes, bytes + ::GetLengthSid(sid));
}

std::expected<ProcessUser, std::string> user_of(HANDLE process, DWORD pid) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) {
    return std::unexpected(
        last_error_text("cannot open the token of process " + std::to_string(pid)));
  }
  UniqueHandle token(raw);
  auto sid = token_user_sid(token.get());
  if (!sid) return std::unexpected(sid.error());
  DWORD session = 0;
  if (!::ProcessIdToSessionId(pid, &session)) {
    return std::unexpected(
        last_error_text("cannot read the session of process " + std::to_string(pid)));
  }
  return ProcessUser{std::move(*sid), session};
}

}  // namespace

std::expected<ProcessUser, std::string> current_user() {
  return user_of(::GetCurrentProcess(), ::GetCurrentProcessId());
}

std::expected<ProcessUser, std::string> user_of_process(DWORD pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process)
    return std::unexpected(last_error_text("cannot open process " + std::to_string(pid)));
  return user_of(process.get(), pid);
}

std::expected<std::string, std::string> sid_string(const std::vector<uint8_t>& sid) {
  wchar_t* text = nullptr;
  std::vector<uint8_t> copy = sid;  // ConvertSidToStringSidW takes a non-const SID
  if (!::ConvertSidToStringSidW(copy.data(), &text)) {
    return std::unexpected(last_error_text("cannot write the user's SID"));
  }
  // The API allocates the text and leaves it to the caller to free, which owned does after the
  // conversion.
  LocalPtr<wchar_t> owned(text);
  return to_utf8(owned.get());
}

}  // namespace platform::win32
