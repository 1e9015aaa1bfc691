// The Windows side of single instance: who a process runs as, the names of
// the kernel objects copies meet through, and the pipe for the current user.
// The mutex lives in the session's Local\ namespace; pipe names are
// machine-wide, so the pipe's name carries the session and the user's SID.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/single_instance_stream.hpp"

namespace platform::instance {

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

struct InstanceNames {
  std::wstring mutex;
  std::wstring pipe;
};

// `identifier` is the application identifier, e.g. "jp.example.app"; characters
// that a kernel object name cannot hold become '_'.
InstanceNames instance_names(const std::string& identifier, uint32_t session,
                             const std::string& user_sid);
// The names for `identifier` in this process's session and user.
std::expected<InstanceNames, std::string> instance_names_for(const std::string& identifier);

// A pipe server at `pipe_name` (UTF-8), readable and writable by the current
// user alone and refusing remote clients; its first instance exists when this
// returns, so a later copy finds it at once.
std::expected<std::unique_ptr<Listener>, std::string> listen_on_pipe(const std::string& pipe_name);

// "<what>: <system text> (0x...)"
std::string windows_error_text(const std::string& what, DWORD code);

}  // namespace platform::instance
