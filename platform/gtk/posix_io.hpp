// Small helpers for the backend's system calls: the text of a failed call, and
// waiting on descriptors until a deadline.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::gtk {

using IoClock = std::chrono::steady_clock;

// "what: <the system's description of code>", code being errno by default.
std::string errno_text(std::string_view what, int code = errno);

// poll() on `fds` until one is ready or `deadline` has passed (nullopt: no
// deadline), resuming after signals. The number of ready entries, 0 once the
// deadline has passed, -1 on an error (errno tells).
int poll_until(std::span<pollfd> fds, std::optional<IoClock::time_point> deadline);

// Whether `fd` got one of `events` before `deadline`.
bool wait_until_ready(int fd, short events, IoClock::time_point deadline);

}  // namespace platform::gtk
