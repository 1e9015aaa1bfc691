// The kernel object names through which copies of one program find each other.
// The mutex lives in the session's Local\ namespace; pipe names are machine-wide,
// so the pipe's name carries the session and the user's SID as well.
#pragma once

#include <cstdint>
#include <string>

namespace platform::win32 {

struct InstanceNames {
  std::wstring mutex;
  std::wstring pipe;
};

// `identifier` is the application identifier, e.g. "jp.example.app"; characters
// that a kernel object name cannot hold become '_'.
InstanceNames instance_names(const std::string& identifier, uint32_t session,
                             const std::string& user_sid);

}  // namespace platform::win32
