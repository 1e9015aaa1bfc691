// The running process's command line and working directory as UTF-8, read
// from the operating system: process_info_posix.cpp (Linux: /proc/self/cmdline
// and getcwd) and process_info_win.cpp (CommandLineToArgvW and
// GetCurrentDirectoryW).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Program path first; empty when the command line cannot be read.
std::vector<std::string> read_process_args();
// Empty when the working directory is gone or unreadable.
std::string read_current_dir();

#ifndef _WIN32
// Splits the NUL-separated contents of /proc/<pid>/cmdline.
std::vector<std::string> split_cmdline(std::string_view contents);
#else
// UTF-16 as Windows hands it out to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);
// UTF-8 to the UTF-16 that Windows' wide calls take; invalid UTF-8 becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view utf8);
#endif

}  // namespace platform
