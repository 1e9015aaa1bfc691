// Who a process runs as: the user's SID and the logon session, which decide
// which copies of the program may talk to each other.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace platform::win32 {

struct ProcessUser {
  std::vector<uint8_t> sid;  // the token user's SID, byte for byte
  uint32_t session = 0;

  friend bool operator==(const ProcessUser&, const ProcessUser&) = default;
};

std::expected<ProcessUser, std::string> current_user();
// The user of another process, opened for limited query.
std::expected<ProcessUser, std::string> user_of_process(DWORD pid);
// "S-1-5-21-..."
std::expected<std::string, std::string> sid_string(const std::vector<uint8_t>& sid);

}  // namespace platform::win32
