#include "platform/gtk/web_extension/guard_client.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/core/posix_io.hpp"

namespace platform::gtk {
namespace {

using Clock = IoClock;

bool wait_for(int fd, short events, Clock::time_point deadline) {
  return wait_until_ready(fd, events, deadline);
}

}  // namespace

GuardAnswer GuardClient::ask(const NavigationQuery& query) {
  auto line = encode_query(query);
  if (!line) return GuardAnswer::Unanswered;
  if (!socket_ && !connect_socket()) return GuardAnswer::Unanswered;
  GuardAnswer answer = exchange(*line);
  // After a failure the stream may hold a late answer: start over next time.
  if (answer == GuardAnswer::Unanswered) socket_.reset();
  return answer;
}

bool GuardClient::connect_socket() {
  const auto address = unix_address(socket_path_);
  if (!address) return false;
  // Non-blocking: a UI process that does not accept (its backlog full) must not
  // hold up the page; such a connect fails at once and the query goes unanswered.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  if (::connect(fd.get(), as_sockaddr(*address), sizeof(*address)) != 0) {
    return false;
  }
  socket_ = std::move(fd);
  return true;
}

GuardAnswer GuardClient::exchange(const std::string& line) {
  const auto deadline = Clock::now() + timeout_;
  size_t sent = 0;
  while (sent < line.size()) {
    if (!wait_for(socket_.get(), POLLOUT, deadline)) return GuardAnswer::Unanswered;
    ssize_t wrote =
        ::send(socket_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (wrote <= 0) return GuardAnswer::Unanswered;
    sent += static_cast<size_t>(wrote);
  }
  while (true) {
    if (!wait_for(socket_.get(), POLLIN, deadline)) return GuardAnswer::Unanswered;
    char reply = 0;
    ssize_t got = ::recv(socket_.get(), &reply, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got != 1) return GuardAnswer::Unanswered;
    if (reply == ANSWER_ALLOW) return GuardAnswer::Allow;
    if (reply == ANSWER_REFUSE) return GuardAnswer::Refuse;
    return GuardAnswer::Unanswered;
  }
}

}  // namespace platform::gtk
