#include "platform/gtk/posix_io.hpp"

#include <cstring>

namespace platform::gtk {

std::string errno_text(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

int poll_until(std::span<pollfd> fds, std::optional<IoClock::time_point> deadline) {
  while (true) {
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - IoClock::now());
      if (left.count() <= 0) return 0;
      timeout = static_cast<int>(left.count());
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

}  // namespace platform::gtk
