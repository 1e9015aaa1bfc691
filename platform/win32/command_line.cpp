/*
 * Reads the process's arguments and current directory through the wide Win32 calls and converts
 * both to UTF-8.
 */
#include "platform/win32/command_line.hpp"

#include <windows.h>
// windows.h first: the shell headers rely on its definitions.
#include <shellapi.h>

#include "platform/win32/handles.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {

std::vector<std::string> command_line_args() {
  int count = 0;
  LocalPtr<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(argv.get()[i]));
  return args;
}

std::string working_directory() {
  // Without a buffer the call counts the terminating null, with one it does not: C:\app gives 7,
  // then 6. A second result of `size` or more means the directory changed to a longer one in
  // between.
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring buffer(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, buffer.data());
  if (length == 0 || length >= size) return {};
  buffer.resize(length);
  return to_utf8(buffer);
}

}  // namespace platform::win32
