// The single-instance role on POSIX: the primary holds an advisory lock for as
// long as it lives and listens on a Unix socket beside it. The kernel drops the
// lock of a copy that crashed, so a socket file left behind is known to be
// stale and is replaced. The kernel also says who is at the other end of a
// connection (SO_PEERCRED), which is how both sides know the other is ours.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/core/posix_io.hpp"
#include "platform/core/single_instance_posix.hpp"
#include "platform/core/single_instance_stream.hpp"
#include "platform/core/unique_fd.hpp"

namespace platform::instance {
namespace {

constexpr int LISTEN_BACKLOG = 64;
constexpr auto CONNECT_RETRY = std::chrono::milliseconds(20);

using Fd = UniqueFd;

class SocketStream final : public Stream {
 public:
  explicit SocketStream(Fd fd) : fd_(std::move(fd)) {}

  IoStatus read_exact(std::span<char> out, Clock::time_point deadline) override {
    size_t done = 0;
    while (done < out.size()) {
      if (auto waited = wait(POLLIN, deadline); waited != IoStatus::Done) return waited;
      const ssize_t got = ::recv(fd_.get(), out.data() + done, out.size() - done, 0);
      if (aborted_.load()) return IoStatus::Aborted;
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return IoStatus::Closed;
      if (got < 0) return IoStatus::Failed;
      done += static_cast<size_t>(got);
    }
    return IoStatus::Done;
  }

  IoStatus write_all(std::string_view data, Clock::time_point deadline) override {
    while (!data.empty()) {
      if (auto waited = wait(POLLOUT, deadline); waited != IoStatus::Done) return waited;
      const ssize_t sent = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (aborted_.load()) return IoStatus::Aborted;
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return IoStatus::Closed;
      if (sent < 0) return IoStatus::Failed;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return IoStatus::Done;
  }

  std::expected<void, std::string> check_peer() override {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof(peer)) {
      return std::unexpected(errno_text("cannot be identified"));
    }
    if (peer.uid != ::geteuid()) return std::unexpected(std::string("runs as another user"));
    return {};
  }

  void abort() override {
    aborted_.store(true);
    // Wakes a poll() under way on the descriptor, which stays open (and so
    // cannot be reused under the reader) until the stream goes.
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  IoStatus wait(short events, Clock::time_point deadline) {
    if (aborted_.load()) return IoStatus::Aborted;
    pollfd entry{fd_.get(), events, 0};
    const int ready = poll_until({&entry, 1}, deadline);
    if (aborted_.load()) return IoStatus::Aborted;
    if (ready == 0) return IoStatus::TimedOut;
    if (ready < 0) return IoStatus::Failed;
    return IoStatus::Done;  // readable, writable, or at its end: the call tells
  }

  Fd fd_;
  std::atomic<bool> aborted_{false};
};

class SocketListener final : public Listener {
 public:
  SocketListener(InstancePaths paths, Fd lock, Fd socket, Fd wake)
      : paths_(std::move(paths)),
        lock_(std::move(lock)),
        socket_(std::move(socket)),
        wake_(std::move(wake)) {
    struct stat info {};
    if (::lstat(paths_.socket.c_str(), &info) == 0) {
      socket_dev_ = info.st_dev;
      socket_ino_ = info.st_ino;
    }
  }

  // The socket goes before the lock: a copy that takes the lock next finds
  // no file of ours to remove, and never loses its own to us.
  ~SocketListener() override {
    socket_.reset();
    struct stat info {};
    if (::lstat(paths_.socket.c_str(), &info) == 0 && info.st_dev == socket_dev_ &&
        info.st_ino == socket_ino_) {
      ::unlink(paths_.socket.c_str());
    }
    lock_.reset();
  }

  std::expected<std::unique_ptr<Stream>, std::string> accept() override {
    while (true) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (poll_until(fds, std::nullopt) < 0) return std::unexpected(errno_text("poll"));
      if (fds[1].revents & POLLIN) return nullptr;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (connection) return std::make_unique<SocketStream>(std::move(connection));
      // A client gone before we took it, or no descriptor left for now (the
      // server lets connections go to make room): neither ends the listener.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  void stop() override {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
  }

 private:
  InstancePaths paths_;
  Fd lock_;
  Fd socket_;
  Fd wake_;  // eventfd: readable once stopped
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
};

// Replaces whatever a dead copy left at `path` with a new listening socket.
std::expected<Fd, std::string> listen_at(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::unexpected(path + " is a directory");
    if (::unlink(path.c_str()) != 0) {
      return std::unexpected(errno_text("cannot remove stale " + path));
    }
  }
  const auto address = unix_address(path);
  if (!address) return std::unexpected("socket path too long: " + path);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno_text("socket"));
  if (::bind(fd.get(), as_sockaddr(*address), sizeof(*address)) != 0) {
    return std::unexpected(errno_text("cannot bind " + path));
  }
  // The directory already keeps others out; the mode says the same on the socket.
  (void)::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), LISTEN_BACKLOG) != 0) {
    return std::unexpected(errno_text("cannot listen at " + path));
  }
  return fd;
}

}  // namespace

std::expected<Placement, std::string> claim_placement(std::string_view identifier) {
  auto paths = instance_paths_for(identifier);
  if (!paths) return std::unexpected(paths.error());
  Fd lock(::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text("cannot open " + paths->lock));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot lock " + paths->lock));
    return Placement{nullptr, paths->socket};
  }
  auto socket = listen_at(paths->socket);
  if (!socket) return std::unexpected(socket.error());
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(errno_text("eventfd"));
  std::string address = paths->socket;
  return Placement{std::make_unique<SocketListener>(std::move(*paths), std::move(lock),
                                                    std::move(*socket), std::move(wake)),
                   std::move(address)};
}

std::expected<std::unique_ptr<Stream>, std::string> connect_to_primary(const std::string& address,
                                                                       Clock::time_point deadline) {
  const auto socket_address = unix_address(address);
  if (!socket_address) return std::unexpected("socket path too long: " + address);
  while (true) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(errno_text("socket"));
    if (::connect(fd.get(), as_sockaddr(*socket_address), sizeof(*socket_address)) == 0) {
      return std::make_unique<SocketStream>(std::move(fd));
    }
    const int error = errno;
    if (error != ECONNREFUSED && error != ENOENT && error != EAGAIN) {
      return std::unexpected(errno_text("cannot reach the running copy at " + address, error));
    }
    if (Clock::now() >= deadline) {
      return std::unexpected(errno_text("the running copy does not listen at " + address, error));
    }
    std::this_thread::sleep_for(CONNECT_RETRY);
  }
}

}  // namespace platform::instance
