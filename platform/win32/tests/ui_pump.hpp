// Runs the test thread's message loop until a condition holds, as the
// backend's loop would between events.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace platform::win32::testing {

// Pumps messages until `done` is true or `limit` has passed; returns `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// Pumps whatever is queued now.
inline void pump_pending() {
  pump_until([] { return false; }, std::chrono::milliseconds(50));
}

}  // namespace platform::win32::testing
