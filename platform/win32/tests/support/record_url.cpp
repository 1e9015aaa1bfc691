// A stand-in for the system browser and mail program: registered as the
// handler of a scheme, it appends the URL it was started with to a file.
//
//   win32_record_url.exe <file> <url>
#include <windows.h>
// windows.h first: the shell headers rely on its definitions.
#include <shellapi.h>

#include <string>

int main() {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!argv || count != 3) return 2;
  HANDLE file = ::CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  std::wstring line = std::wstring(argv[2]) + L"\n";
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), size,
                        nullptr, nullptr);
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  ::CloseHandle(file);
  ::LocalFree(argv);
  return ok ? 0 : 4;
}
