#include "platform/gtk/navigation_guard.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/log.hpp"
#include "platform/core/posix_io.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/peer_credentials.hpp"

namespace platform::gtk {
namespace {}  // namespace

std::expected<std::unique_ptr<NavigationGuard>, std::string> NavigationGuard::start(Judge judge) {
  std::unique_ptr<NavigationGuard> guard(new NavigationGuard(std::move(judge)));
  if (auto listening = guard->listen(); !listening) {
    return std::unexpected("navigation guard: " + listening.error());
  }
  return guard;
}

std::expected<void, std::string> NavigationGuard::listen() {
  uid_ = ::geteuid();
  ErrorSlot error;
  // A fresh directory of ours, mode 0700, under the temporary directory.
  GCharPtr dir(g_dir_make_tmp("platform-navigation-XXXXXX", error.out()));
  if (!dir) return std::unexpected(error.message());
  dir_ = dir.get();
  socket_path_ = dir_ + "/guard.sock";
  auto listening = listen_unix_stream(socket_path_, 16);
  if (!listening) return std::unexpected(listening.error());
  listener_ = std::move(*listening);
  listener_source_ = g_unix_fd_add(listener_.get(), G_IO_IN, &NavigationGuard::on_listener, this);
  return {};
}

NavigationGuard::~NavigationGuard() {
  for (auto& [fd, connection] : connections_) g_source_remove(connection->source);
  connections_.clear();
  if (listener_source_) g_source_remove(listener_source_);
  listener_.reset();
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

gboolean NavigationGuard::on_listener(gint, GIOCondition, gpointer self) {
  guarded("a navigation guard connection", [&] { from_data<NavigationGuard>(self)->accept_one(); });
  return G_SOURCE_CONTINUE;
}

void NavigationGuard::accept_one() {
  UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return;
  if (!peer_runs_as(fd.get(), uid_)) {
    log_line("[platform] navigation guard: refused a peer of another user");
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->guard = this;
  connection->fd = std::move(fd);
  const int key = connection->fd.get();
  connection->source = g_unix_fd_add(key, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     &NavigationGuard::on_connection, connection.get());
  connections_[key] = std::move(connection);
}

gboolean NavigationGuard::on_connection(gint fd, GIOCondition, gpointer data) {
  auto* connection = from_data<Connection>(data);
  NavigationGuard* guard = connection->guard;
  bool keep = false;
  guarded("a navigation query", [&] { keep = guard->serve(*connection); });
  if (keep) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE destroys the source; it must not be removed again.
  connection->source = 0;
  guard->connections_.erase(fd);
  return G_SOURCE_REMOVE;
}

bool NavigationGuard::serve(Connection& connection) {
  std::array<char, 4096> chunk{};
  while (true) {
    ssize_t got = ::recv(connection.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;  // the web process went
    connection.pending.append(chunk.data(), static_cast<size_t>(got));
    size_t newline;
    while ((newline = connection.pending.find('\n')) != std::string::npos) {
      const std::string line = connection.pending.substr(0, newline);
      connection.pending.erase(0, newline + 1);
      if (!answer(connection, line)) return false;
    }
    if (connection.pending.size() >= MAX_QUERY_LINE) {
      log_line("[platform] navigation guard: a query over the length limit");
      return false;
    }
  }
}

bool NavigationGuard::answer(Connection& connection, std::string_view line) {
  auto query = decode_query(line);
  if (!query) {
    log_line("[platform] navigation guard: a malformed query (" + query.error() + ")");
    return false;
  }
  const char reply = judge_ && !judge_(*query) ? ANSWER_REFUSE : ANSWER_ALLOW;
  return ::send(connection.fd.get(), &reply, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

}  // namespace platform::gtk
