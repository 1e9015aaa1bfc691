#include "platform/gtk/instance_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/instance_message.hpp"
#include "platform/gtk/peer_credentials.hpp"
#include "platform/gtk/posix_io.hpp"

namespace platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// Reads exactly `size` bytes before `deadline`, also waking on `wake`.
bool read_exact(int fd, int wake, char* out, size_t size, Clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
    const int ready = poll_until(fds, deadline);
    if (ready <= 0 || (fds[1].revents & POLLIN)) return false;
    ssize_t got = ::recv(fd, out + done, size - done, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void drop(const char* why) {
  std::fprintf(stderr, "[platform] second-copy message dropped: %s\n", why);
}

}  // namespace

std::expected<std::unique_ptr<InstanceServer>, std::string> InstanceServer::start(
    UniqueFd listener, std::function<void(SecondInstance)> on_second,
    std::chrono::milliseconds read_timeout) {
  std::unique_ptr<InstanceServer> server(new InstanceServer());
  server->listener_ = std::move(listener);
  server->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!server->wake_) return std::unexpected(errno_text("eventfd"));
  server->on_second_ = std::move(on_second);
  server->read_timeout_ = read_timeout;
  server->uid_ = ::geteuid();
  InstanceServer* self = server.get();
  auto thread = Thread::spawn("single-instance", [self] { self->serve(); });
  if (!thread) return std::unexpected(thread.error());
  server->thread_.emplace(std::move(*thread));
  return server;
}

InstanceServer::~InstanceServer() {
  if (wake_) {
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
  }
  if (thread_ && thread_->joinable()) thread_->join();
}

void InstanceServer::serve() {
  while (true) {
    std::array<pollfd, 2> fds{{{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
    const int ready = poll_until(fds, std::nullopt);
    if (ready < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection) take(std::move(connection));
  }
}

void InstanceServer::take(UniqueFd connection) {
  if (!peer_runs_as(connection.get(), uid_)) return drop("the sender runs as another user");
  const auto deadline = Clock::now() + read_timeout_;
  std::array<unsigned char, 4> header{};
  if (!read_exact(connection.get(), wake_.get(), reinterpret_cast<char*>(header.data()),
                  header.size(), deadline)) {
    return drop("no complete length (the sender stopped or stalled)");
  }
  const uint32_t size = decode_instance_length(header);
  if (size > MAX_INSTANCE_MESSAGE) return drop("longer than the limit");
  std::string payload(size, '\0');
  if (!read_exact(connection.get(), wake_.get(), payload.data(), size, deadline)) {
    return drop("no complete message (the sender stopped or stalled)");
  }
  auto second = decode_instance_payload(payload);
  if (!second) return drop(second.error().c_str());
  const char ack = INSTANCE_ACK;
  (void)::send(connection.get(), &ack, 1, MSG_NOSIGNAL);
  connection.reset();
  try {
    if (on_second_) on_second_(std::move(*second));
  } catch (...) {
    std::fprintf(stderr, "[platform] the second-copy handler threw\n");
  }
}

}  // namespace platform::gtk
