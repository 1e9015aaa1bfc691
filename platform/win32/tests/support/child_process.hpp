// Starting Windows programs from a test: one child with its standard output
// and error captured, waited for with a limit.
#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/handles.hpp"

namespace platform::win32::testing {

class ChildProcess {
 public:
  // `command_line` as CreateProcessW takes it; `cwd` empty: the test's own.
  static std::unique_ptr<ChildProcess> start(const std::wstring& command_line,
                                             const std::wstring& cwd = {});
  ~ChildProcess();
  DWORD pid() const { return pid_; }
  // The exit status, or nullopt when it runs longer than `limit` (it is then ended).
  std::optional<DWORD> wait(std::chrono::milliseconds limit);
  // Everything it wrote to standard output and error (after wait).
  std::string output();

 private:
  ChildProcess() = default;
  void read_output();
  // Once the child has ended: takes what is left in the pipe and stops
  // reading. The end of the pipe is not waited for: a process Wine starts on
  // the child's behalf (explorer.exe /desktop, for the first program of a
  // session that makes a window) inherits its standard error and outlives it.
  void finish_output();

  UniqueHandle process_;
  UniqueHandle output_;        // the pipe's read end, overlapped
  UniqueHandle stop_reading_;  // set: drain what is there and end
  DWORD pid_ = 0;
  std::string captured_;
  std::thread reader_;
};

// The directory of the running test program, with a trailing backslash.
std::wstring own_directory();
// A Unix path as Wine sees it ("/work/x" -> "Z:\work\x"); Windows paths stay.
std::wstring windows_path(const std::string& path);
// A fresh empty directory under the temporary directory.
std::wstring fresh_directory(const std::wstring& name);
// The file's contents ("" when it cannot be read).
std::string read_file(const std::wstring& path);

}  // namespace platform::win32::testing
