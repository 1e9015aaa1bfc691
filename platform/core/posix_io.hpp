// Small helpers for system calls on POSIX systems: the text of a failed call,
// waiting on descriptors until a deadline, and Unix socket addresses. Used by
// the core's single-instance transport and by the GTK backend.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/unique_fd.hpp"

namespace platform {

using IoClock = std::chrono::steady_clock;

// "what: <the system's description of code>", code being errno by default.
std::string errno_text(std::string_view what, int code = errno);

// poll() on `fds` until one is ready or `deadline` has passed (nullopt: no
// deadline), resuming after signals. The number of ready entries, 0 once the
// deadline has passed, -1 on an error (errno tells).
int poll_until(std::span<pollfd> fds, std::optional<IoClock::time_point> deadline);

// Whether `fd` got one of `events` before `deadline`.
bool wait_until_ready(int fd, short events, IoClock::time_point deadline);

// The address of a Unix domain socket by path, for bind() and connect();
// nullopt when `path` is empty or does not fit (with its terminator).
std::optional<sockaddr_un> unix_address(const std::string& path);

inline const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// A non-blocking, close-on-exec stream socket listening at `path`, which must
// not exist yet. On failure nothing is left at `path`; the text names the step.
std::expected<UniqueFd, std::string> listen_unix_stream(const std::string& path, int backlog);

}  // namespace platform
