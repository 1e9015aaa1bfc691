// Holds the desktop of the tests' Wine session from its start to its end
// (started and ended by wine/talvoro-wine-session).
//
// Wine closes a desktop one second after the last program using it has gone,
// and its desktop process (explorer.exe /desktop) ends with it; the next program
// that needs the desktop starts another one, which inherits that program's
// standard output and error. CTest waits for a test's output to close, so a
// test that happened to start the desktop process the rest of the session then
// kept was held until its time ran out, its program long finished. This
// program uses the desktop before the first test starts and says so on its
// standard output; it ends only with the session.
#include <windows.h>

#include <string>

#include "platform/core/log.hpp"

int main() {
  // A window, hidden as it is, makes this thread a user of the desktop, and
  // starts the desktop process when there is none.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"talvoro-wine-desktop", 0, 0, 0, 0, 0, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    platform::log_line("talvoro-wine-desktop: no window, error " +
                       std::to_string(::GetLastError()));
    return 1;
  }
  // The session script waits for this line; nothing else is written there.
  DWORD written = 0;
  constexpr char READY[] = "ready\n";
  if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), READY, sizeof(READY) - 1, &written,
                   nullptr)) {
    platform::log_line("talvoro-wine-desktop: cannot say it is ready, error " +
                       std::to_string(::GetLastError()));
    return 1;
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
