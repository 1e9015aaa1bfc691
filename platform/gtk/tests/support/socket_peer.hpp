// For tests of the backend's socket servers: the server runs on the default
// main context of the test's own thread while a peer talks to it from another.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/core/posix_io.hpp"

namespace gtk_test {

// Runs `peer` on a thread of its own and iterates the default main context
// until it is done (20 s at most), then dispatches what is still pending.
template <class Fn>
void serve_while(Fn peer) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    peer();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  other.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A blocking stream connection to the Unix socket at `path`.
inline int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = platform::unix_address(path).value();
  EXPECT_EQ(::connect(fd, platform::as_sockaddr(address), sizeof(address)), 0);
  return fd;
}

}  // namespace gtk_test
