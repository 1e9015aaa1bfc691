#include "platform/win32/tests/support/child_process.hpp"

#include <array>
#include <vector>

namespace platform::win32::testing {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::wstring& command_line,
                                                  const std::wstring& cwd) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return nullptr;
  UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION info{};
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->process_.reset(info.hProcess);
  ::CloseHandle(info.hThread);
  child->pid_ = info.dwProcessId;
  writer.reset();  // the child holds the only write end now
  child->output_ = std::move(reader);
  ChildProcess* self = child.get();
  child->reader_ = std::thread([self] {
    std::array<char, 4096> chunk{};
    DWORD got = 0;
    while (::ReadFile(self->output_.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                      nullptr) &&
           got > 0) {
      self->captured_.append(chunk.data(), got);
    }
  });
  return child;
}

ChildProcess::~ChildProcess() {
  if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
  }
  if (reader_.joinable()) reader_.join();
}

std::optional<DWORD> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
    if (reader_.joinable()) reader_.join();
    return std::nullopt;
  }
  DWORD status = 0;
  ::GetExitCodeProcess(process_.get(), &status);
  return status;
}

std::string ChildProcess::output() {
  if (reader_.joinable()) reader_.join();
  return captured_;
}

std::wstring own_directory() {
  std::wstring path(MAX_PATH * 4, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring windows_path(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  if (wide.empty() || wide[0] != L'/') return wide;
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + wide;
}

std::wstring fresh_directory(const std::wstring& name) {
  std::array<wchar_t, MAX_PATH> temp{};
  ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  std::wstring dir =
      std::wstring(temp.data()) + name + L"-" + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

std::string read_file(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  UniqueHandle owned(file);
  std::string contents;
  std::array<char, 4096> chunk{};
  DWORD got = 0;
  while (::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got) {
    contents.append(chunk.data(), got);
  }
  return contents;
}

}  // namespace platform::win32::testing
