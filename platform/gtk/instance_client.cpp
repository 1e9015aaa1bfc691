#include "platform/gtk/instance_client.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/core/instance_message.hpp"
#include "platform/gtk/posix_io.hpp"
#include "platform/gtk/unique_fd.hpp"
#include "platform/gtk/unix_address.hpp"

namespace platform::gtk {
namespace {

using Clock = IoClock;

std::expected<UniqueFd, std::string> connect_until(const std::string& path,
                                                   Clock::time_point deadline) {
  const auto address = unix_address(path);
  if (!address) return std::unexpected("socket path too long: " + path);
  while (true) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(errno_text("socket"));
    if (::connect(fd.get(), as_sockaddr(*address), sizeof(*address)) == 0) {
      return fd;
    }
    const int error = errno;
    if (error != ECONNREFUSED && error != ENOENT && error != EAGAIN) {
      return std::unexpected(errno_text("cannot reach the running copy at " + path, error));
    }
    if (Clock::now() >= deadline) {
      return std::unexpected(errno_text("the running copy does not listen at " + path, error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::expected<void, std::string> send_all(int fd, std::string_view data,
                                          Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_until_ready(fd, POLLOUT, deadline))
      return std::unexpected(std::string("the running copy did not take the message in time"));
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A primary that refuses a peer closes the connection, possibly before the
    // whole message is written.
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET))
      return std::unexpected(std::string("the running copy refused the arguments"));
    if (sent < 0) return std::unexpected(errno_text("sending to the running copy"));
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

std::expected<void, std::string> wait_ack(int fd, Clock::time_point deadline) {
  while (true) {
    if (!wait_until_ready(fd, POLLIN, deadline))
      return std::unexpected(std::string("the running copy did not answer in time"));
    char ack = 0;
    ssize_t got = ::recv(fd, &ack, 1, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got == 1 && ack == INSTANCE_ACK) return {};
    return std::unexpected(std::string("the running copy refused the arguments"));
  }
}

}  // namespace

std::expected<void, std::string> forward_to_primary(const std::string& socket_path,
                                                    const SecondInstance& second,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto message = encode_instance_message(second);
  if (!message) return std::unexpected(message.error());
  auto fd = connect_until(socket_path, deadline);
  if (!fd) return std::unexpected(fd.error());
  if (auto sent = send_all(fd->get(), *message, deadline); !sent) return sent;
  return wait_ack(fd->get(), deadline);
}

}  // namespace platform::gtk
