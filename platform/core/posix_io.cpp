#include "platform/core/posix_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

std::string errno_text(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

int poll_until(std::span<pollfd> fds, std::optional<IoClock::time_point> deadline) {
  while (true) {
    int timeout = -1;
    if (deadline) {
      // Rounded up: a wait cut short of its deadline would end as if it had passed.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - IoClock::now()).count();
      if (left <= 0) return 0;
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno == EINTR) continue;
    return ready;
  }
}

bool wait_until_ready(int fd, short events, IoClock::time_point deadline) {
  pollfd entry{fd, events, 0};
  return poll_until({&entry, 1}, deadline) > 0 && (entry.revents & events) != 0;
}

std::optional<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::expected<UniqueFd, std::string> listen_unix_stream(const std::string& path, int backlog) {
  const auto address = unix_address(path);
  if (!address) return std::unexpected("the socket path is too long: " + path);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(errno_text("socket"));
  if (::bind(fd.get(), as_sockaddr(*address), sizeof(*address)) != 0) {
    return std::unexpected(errno_text("bind"));
  }
  if (::listen(fd.get(), backlog) != 0) {
    const std::string failure = errno_text("listen");
    ::unlink(path.c_str());
    return std::unexpected(failure);
  }
  return fd;
}

}  // namespace platform
