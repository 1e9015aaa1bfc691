// The primary's side of the single-instance pipe: one pipe instance, readable
// and writable only by the current user and refusing remote clients, served by
// a thread that takes one message per connection.
#pragma once

#include <windows.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/core/thread.hpp"
#include "platform/win32/handles.hpp"

namespace platform::win32 {

// How long one connection may take to deliver its message.
inline constexpr std::chrono::milliseconds INSTANCE_READ_TIMEOUT{2000};

// Whether the process at the other end of `pipe` may be heard: the same user
// in the same session as this process.
using PeerCheck = std::function<std::expected<void, std::string>(HANDLE pipe)>;
std::expected<void, std::string> client_is_our_user(HANDLE pipe);

class InstanceServer {
 public:
  // Creates the pipe at once (so a later copy finds it as soon as this
  // returns). `on_second` runs on the server thread.
  static std::expected<std::unique_ptr<InstanceServer>, std::string> start(
      const std::wstring& pipe_name, std::function<void(SecondInstance)> on_second,
      PeerCheck check = client_is_our_user,
      std::chrono::milliseconds read_timeout = INSTANCE_READ_TIMEOUT);
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  // Stops the thread; a connection being read is abandoned.
  ~InstanceServer();

 private:
  InstanceServer() = default;
  void serve();
  bool wait_for_client();
  void take();

  UniqueHandle pipe_;
  UniqueHandle stop_;
  UniqueHandle connected_;
  std::function<void(SecondInstance)> on_second_;
  PeerCheck check_;
  std::chrono::milliseconds read_timeout_{};
  std::optional<Thread> thread_;
};

}  // namespace platform::win32
