/*
 * Moves a fixed number of bytes over a pipe with overlapped I/O, under one deadline for the whole
 * transfer. read_exact and write_all share the loop in transfer; an operation that does not finish
 * at once goes to wait_overlapped, which waits for its event, the stop event or the deadline. When
 * that wait gives up, it ends the operation before returning, since the OVERLAPPED and the buffer
 * belong to the caller.
 */
#include "platform/win32/pipe_io.hpp"

#include <algorithm>

#include "platform/win32/handles.hpp"

namespace platform::win32 {
namespace {

DWORD millis_until(PipeClock::time_point deadline) {
  if (deadline == PipeClock::time_point::max()) return INFINITE;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - PipeClock::now()).count();
  // A deadline already past gives 0, a mere poll; the upper bound keeps a long wait below INFINITE
  // (0xffffffff).
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7fffffff));
}

bool closed_error(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

PipeIo transfer(HANDLE pipe, char* buffer, size_t size, PipeClock::time_point deadline, HANDLE stop,
                bool reading) {
  size_t done = 0;
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return PipeIo::Failed;
  while (done < size) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ::ResetEvent(event.get());
    // At most 1 MiB a call, which also fits the size into a DWORD: 2.5 MiB takes at least three
    // turns, all against the same deadline.
    const auto chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 20));
    DWORD moved = 0;
    const BOOL started = reading ? ::ReadFile(pipe, buffer + done, chunk, &moved, &overlapped)
                                 : ::WriteFile(pipe, buffer + done, chunk, &moved, &overlapped);
    if (!started) {
      const DWORD error = ::GetLastError();
      if (closed_error(error)) return PipeIo::Closed;
      if (error != ERROR_IO_PENDING) return PipeIo::Failed;
      const PipeIo waited = wait_overlapped(pipe, overlapped, &moved, deadline, stop);
      if (waited != PipeIo::Done) return waited;
    }
    // A read that succeeds with no bytes makes no progress and could keep the loop turning, so it
    // ends the transfer.
    if (moved == 0 && reading) return PipeIo::Closed;
    done += moved;
  }
  return PipeIo::Done;
}

}  // namespace

PipeIo wait_overlapped(HANDLE pipe, OVERLAPPED& overlapped, DWORD* transferred,
                       PipeClock::time_point deadline, HANDLE stop) {
  HANDLE events[2] = {overlapped.hEvent, stop};
  const DWORD count = stop ? 2 : 1;
  // With both events set the lower index is reported, so an operation that has finished wins over
  // a stop request.
  const DWORD woke = ::WaitForMultipleObjects(count, events, FALSE, millis_until(deadline));
  PipeIo outcome = PipeIo::Done;
  if (woke == WAIT_TIMEOUT)
    outcome = PipeIo::TimedOut;
  else if (woke == WAIT_OBJECT_0 + 1)
    outcome = PipeIo::Stopped;
  else if (woke != WAIT_OBJECT_0)
    outcome = PipeIo::Failed;
  if (outcome != PipeIo::Done) {
    // The buffer must outlive the operation: cancel it and wait until it is over.
    ::CancelIoEx(pipe, &overlapped);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return outcome;
  }
  DWORD moved = 0;
  // The event is already set, so there is nothing to wait for; the call fetches the byte count or
  // the operation's error.
  if (!::GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return PipeIo::Done;
    return closed_error(error) ? PipeIo::Closed : PipeIo::Failed;
  }
  if (transferred) *transferred = moved;
  return PipeIo::Done;
}

PipeIo read_exact(HANDLE pipe, void* out, size_t size, PipeClock::time_point deadline,
                  HANDLE stop) {
  return transfer(pipe, static_cast<char*>(out), size, deadline, stop, true);
}

PipeIo write_all(HANDLE pipe, const void* data, size_t size, PipeClock::time_point deadline,
                 HANDLE stop) {
  // WriteFile does not change the buffer; the cast only shares the loop.
  return transfer(pipe, const_cast<char*>(static_cast<const char*>(data)), size, deadline, stop,
                  false);
}

}  // namespace platform::win32
