// The process's command line and working directory as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace platform::win32 {

// Program path first, split as the C runtime does (CommandLineToArgvW).
std::vector<std::string> command_line_args();
// Empty when it cannot be read.
std::string working_directory();

}  // namespace platform::win32
