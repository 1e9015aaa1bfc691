// Overlapped reads and writes on a pipe that give up at a deadline or when a
// stop event is set, so no peer can hold a thread of ours for longer.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>

namespace platform::win32 {

using PipeClock = std::chrono::steady_clock;

enum class PipeIo { Done, Closed, TimedOut, Stopped, Failed };

// Reads exactly `size` bytes. `stop` may be null.
PipeIo read_exact(HANDLE pipe, void* out, size_t size, PipeClock::time_point deadline, HANDLE stop);
PipeIo write_all(HANDLE pipe, const void* data, size_t size, PipeClock::time_point deadline,
                 HANDLE stop);
// Waits for the overlapped ConnectNamedPipe already started on `overlapped`.
PipeIo wait_overlapped(HANDLE pipe, OVERLAPPED& overlapped, DWORD* transferred,
                       PipeClock::time_point deadline, HANDLE stop);

}  // namespace platform::win32
