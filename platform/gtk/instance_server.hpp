// The primary's side of the single-instance socket: a listener thread that
// takes one message per connection from processes of our own user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/core/thread.hpp"
#include "platform/gtk/unique_fd.hpp"

namespace platform::gtk {

// How long one connection may take to deliver its message.
inline constexpr std::chrono::milliseconds INSTANCE_READ_TIMEOUT{2000};

class InstanceServer {
 public:
  // Takes a bound, listening socket. `on_second` runs on the listener thread.
  static std::expected<std::unique_ptr<InstanceServer>, std::string> start(
      UniqueFd listener, std::function<void(SecondInstance)> on_second,
      std::chrono::milliseconds read_timeout = INSTANCE_READ_TIMEOUT);
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  // Stops the thread; a connection being read is abandoned.
  ~InstanceServer();

 private:
  InstanceServer() = default;
  void serve();
  void take(UniqueFd connection);

  UniqueFd listener_;
  UniqueFd wake_;  // eventfd: readable when the server should stop
  std::function<void(SecondInstance)> on_second_;
  std::chrono::milliseconds read_timeout_{};
  uid_t uid_ = 0;
  // optional: Thread's default constructor is inline and needs its private
  // handle type complete, which it is only inside thread.cpp.
  std::optional<Thread> thread_;
};

}  // namespace platform::gtk
