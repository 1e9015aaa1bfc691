// The running process's command line and working directory, from the kernel
// (Linux: /proc/self/cmdline and getcwd).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits the NUL-separated contents of /proc/<pid>/cmdline.
std::vector<std::string> split_cmdline(std::string_view contents);
// Program path first; empty when /proc is unreadable.
std::vector<std::string> read_process_args();
// Empty when the working directory is gone or unreadable.
std::string read_current_dir();

}  // namespace platform
