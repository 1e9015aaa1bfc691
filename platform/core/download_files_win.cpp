// The no-replace move and the name search on Windows.
#include <windows.h>

#include <cstdio>

#include "platform/core/download_files.hpp"
#include "platform/core/process_info.hpp"

namespace platform {
namespace {

std::string join(const std::string& directory, const std::string& name) {
  // Both separators are accepted at the end, so "D:\" and "a.pdf" give "D:\a.pdf" without a
  // doubled backslash.
  if (directory.empty() || directory.back() == '\\' || directory.back() == '/') {
    return directory + name;
  }
  return directory + "\\" + name;
}

// Either code means that the name is taken, which makes the move below try the next number instead
// of giving up.
bool exists_error(DWORD code) {
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
}

std::string code_text(DWORD code) {
  // Sixteen bytes suffice: "0x", eight digits and the terminator take eleven. Code 5 gives "error
  // 0x00000005".
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(code));
  return std::string("error ") + hex;
}

}  // namespace

std::expected<std::string, std::string> move_without_replacing(const std::string& from,
                                                               const std::string& directory,
                                                               const std::string& name) {
  // Converted once, as only the target changes between attempts. The move's flags are 0, so it
  // does not fall back to copying, and a target on another volume is an error.
  const std::wstring source = wide_from_utf8(from);
  for (unsigned n = 0; n <= MAX_NAME_NUMBER; ++n) {
    const std::string candidate = numbered_name(name, n);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (::MoveFileExW(source.c_str(), wide_from_utf8(join(directory, candidate)).c_str(), 0)) {
      return candidate;
    }
    // Read at once, before the calls that build the message can change the thread's last error.
    const DWORD code = ::GetLastError();
    if (!exists_error(code)) {
      return std::unexpected("cannot move the download to " + join(directory, candidate) + ": " +
                             code_text(code));
    }
  }
  return std::unexpected("every name from " + name + " to " + numbered_name(name, MAX_NAME_NUMBER) +
                         " is taken in " + directory);
}

std::expected<std::string, std::string> free_name_in(
    const std::string& directory, const std::string& name,
    const std::function<bool(const std::string& name)>& also_taken) {
  for (unsigned n = 0; n <= MAX_NAME_NUMBER; ++n) {
    const std::string candidate = numbered_name(name, n);
    if (also_taken && also_taken(candidate)) continue;
    // Success means that something has this name, a directory as well as a file, so the loop goes
    // on to the next number.
    if (::GetFileAttributesW(wide_from_utf8(join(directory, candidate)).c_str()) ==
        INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      // A missing directory also counts as a free name here, so the plain name comes back rather
      // than an error.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return candidate;
      return std::unexpected("cannot look at " + join(directory, candidate) + ": " +
                             code_text(code));
    }
  }
  return std::unexpected("every name from " + name + " to " + numbered_name(name, MAX_NAME_NUMBER) +
                         " is taken in " + directory);
}

}  // namespace platform
