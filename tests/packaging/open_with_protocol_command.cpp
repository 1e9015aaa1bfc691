// Starts what HKCU\Software\Classes\<scheme>\shell\open\command names for a URL,
// the way Windows does for a URL protocol: "%1" in the command is replaced by the
// URL as it is, and the result is the new process's command line. Wine 8 does
// not route HKCU protocol keys to ShellExecute, so the installer tests use this
// to see how a registered command splits hostile URLs into arguments.
//
//   open_with_protocol_command.exe <scheme> <url>
// Exits with the started program's status; 90 when the command is missing, 91
// when the program cannot be started.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <memory>
#include <string>

namespace {

struct LocalFreeDeleter {
  void operator()(LPWSTR* p) const { LocalFree(p); }
};

std::wstring registered_command(const std::wstring& scheme) {
  const std::wstring key = L"Software\\Classes\\" + scheme + L"\\shell\\open\\command";
  wchar_t value[4096];
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return value;
}

}  // namespace

int wmain() {
  int count = 0;
  std::unique_ptr<LPWSTR, LocalFreeDeleter> args(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!args || count != 3) return 2;
  std::wstring command = registered_command(args.get()[1]);
  if (command.empty()) return 90;
  const std::wstring url = args.get()[2];
  for (size_t at = command.find(L"%1"); at != std::wstring::npos;
       at = command.find(L"%1", at + url.size())) {
    command.replace(at, 2, url);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 91;
  }
  WaitForSingleObject(process.hProcess, 30000);
  DWORD status = 91;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
