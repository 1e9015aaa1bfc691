#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/gtk/instance_client.hpp"
#include "platform/gtk/posix_io.hpp"
#include "platform/gtk/unix_address.hpp"

namespace platform::gtk {
namespace {

// Replaces whatever a dead copy left at `path` with a new listening socket.
std::expected<UniqueFd, std::string> listen_at(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::unexpected(path + " is a directory");
    if (::unlink(path.c_str()) != 0)
      return std::unexpected(errno_text("cannot remove stale " + path));
  }
  const auto address = unix_address(path);
  if (!address) return std::unexpected("socket path too long: " + path);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno_text("socket"));
  if (::bind(fd.get(), as_sockaddr(*address), sizeof(*address)) != 0) {
    return std::unexpected(errno_text("cannot bind " + path));
  }
  // The directory already keeps others out; the mode says the same on the socket.
  (void)::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), 16) != 0) return std::unexpected(errno_text("cannot listen at " + path));
  return fd;
}

}  // namespace

PrimaryInstance::~PrimaryInstance() {
  server_.reset();
  struct stat info {};
  if (::lstat(paths_.socket.c_str(), &info) == 0 && info.st_dev == socket_dev_ &&
      info.st_ino == socket_ino_) {
    ::unlink(paths_.socket.c_str());
  }
  lock_.reset();
}

std::expected<InstanceClaim, std::string> claim_instance(
    const InstancePaths& paths, const SecondInstance& self,
    std::function<void(SecondInstance)> on_second) {
  UniqueFd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text("cannot open " + paths.lock));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot lock " + paths.lock));
    if (auto sent = forward_to_primary(paths.socket, self); !sent)
      return std::unexpected(sent.error());
    return InstanceClaim{InstanceRole::Secondary, nullptr};
  }
  std::unique_ptr<PrimaryInstance> primary(new PrimaryInstance());
  primary->paths_ = paths;
  primary->lock_ = std::move(lock);
  auto listener = listen_at(paths.socket);
  if (!listener) return std::unexpected(listener.error());
  struct stat info {};
  if (::lstat(paths.socket.c_str(), &info) == 0) {
    primary->socket_dev_ = info.st_dev;
    primary->socket_ino_ = info.st_ino;
  }
  auto server = InstanceServer::start(std::move(*listener), std::move(on_second));
  if (!server) return std::unexpected(server.error());
  primary->server_ = std::move(*server);
  return InstanceClaim{InstanceRole::Primary, std::move(primary)};
}

}  // namespace platform::gtk
