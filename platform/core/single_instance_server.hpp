// The primary's side of single instance: every connection is served on a
// thread of its own with its own deadline, so a copy that stalls delays no
// other; at most a bounded number are held, the oldest let go first.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/core/guarded.hpp"
#include "platform/core/instance_message.hpp"
#include "platform/core/single_instance_stream.hpp"
#include "platform/core/thread.hpp"

namespace platform::instance {

struct ServerLimits {
  // From the connection to the last byte of its message.
  std::chrono::milliseconds read_timeout = INSTANCE_READ_TIMEOUT;
  size_t max_connections = MAX_INSTANCE_CONNECTIONS;
};

class InstanceServer {
 public:
  // `on_second` runs on a connection's thread, one call at a time, after the
  // sender has been acknowledged.
  static std::expected<std::unique_ptr<InstanceServer>, std::string> start(
      std::unique_ptr<Listener> listener, std::function<void(SecondInstance)> on_second,
      ServerLimits limits = {});
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  // Stops listening and abandons the connections being read; then the
  // listener (and with it the lock) goes.
  ~InstanceServer();

 private:
  struct Slot;
  struct Connection {
    std::shared_ptr<Slot> slot;
    Thread thread;
  };

  InstanceServer() = default;
  void accept_loop();
  void admit(std::unique_ptr<Stream> stream);
  // Takes the finished and, beyond the limit, the oldest connections out of
  // the list; the caller joins them outside the lock.
  std::list<Connection> take_leaving(bool making_room) PLATFORM_REQUIRES(mutex_);
  void serve(Stream& stream);
  void deliver(SecondInstance second);

  std::unique_ptr<Listener> listener_;
  std::function<void(SecondInstance)> on_second_;
  ServerLimits limits_;
  Mutex mutex_;
  std::list<Connection> connections_ PLATFORM_GUARDED_BY(mutex_);  // oldest first
  Mutex deliver_mutex_;
  std::optional<Thread> acceptor_;
};

}  // namespace platform::instance
