#include "platform/gtk/tests/support/fixture_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>

namespace gtk_test {
namespace {

constexpr size_t MAX_REQUEST = 2 * 1024 * 1024;
constexpr auto IDLE_LIMIT = std::chrono::seconds(10);

std::string status_line(int code) {
  return code == 200   ? "HTTP/1.1 200 OK\r\n"
         : code == 204 ? "HTTP/1.1 204 No Content\r\n"
         : code == 302 ? "HTTP/1.1 302 Found\r\n"
         : code == 503 ? "HTTP/1.1 503 Service Unavailable\r\n"
                       : "HTTP/1.1 404 Not Found\r\n";
}

std::string response(int code, const Document& document) {
  const std::string location =
      document.location.empty() ? "" : "Location: " + document.location + "\r\n";
  return status_line(code) + location + "Content-Type: " + document.content_type +
         "\r\nContent-Length: " + std::to_string(document.body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + document.body;
}

// Length of the whole request once headers (and a Content-Length body) are in.
std::optional<size_t> complete_length(const std::string& data) {
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  size_t body = 0;
  std::string headers = data.substr(0, end);
  for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto at = headers.find("\r\ncontent-length:"); at != std::string::npos) {
    body = std::strtoul(headers.c_str() + at + 17, nullptr, 10);
  }
  if (data.size() < end + 4 + body) return std::nullopt;
  return end + 4 + body;
}

}  // namespace

struct FixtureServer::Connection {
  int fd;
  std::string in;
  std::string out;
  std::chrono::steady_clock::time_point since;
};

std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      if (std::sscanf(text.substr(i + 1, 2).c_str(), "%2x", &value) == 1) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

FixtureServer::FixtureServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener_, 64);
  socklen_t size = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { loop(); });
}

FixtureServer::~FixtureServer() {
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof(one));
  thread_.join();
  ::close(listener_);
  ::close(wake_);
}

std::string FixtureServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FixtureServer::serve(const std::string& path, Document document) {
  std::lock_guard lock(mutex_);
  documents_[path] = std::move(document);
}

std::vector<std::string> FixtureServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FixtureServer::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::optional<std::string> FixtureServer::wait_report(const std::string& needle,
                                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& report : reports_) {
      if (report.find(needle) != std::string::npos) {
        found = report;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool FixtureServer::wait_request(const std::string& target,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& seen : requests_) {
      if (seen == target) return true;
    }
    return false;
  });
}

std::string FixtureServer::answer(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  std::lock_guard lock(mutex_);
  requests_.push_back(target);
  if (path == "/report") {
    auto query = target.find('?');
    reports_.push_back(query == std::string::npos ? "" : percent_decode(target.substr(query + 1)));
    changed_.notify_all();
    return response(204, {"text/plain", "", ""});
  }
  changed_.notify_all();
  auto it = documents_.find(path);
  if (it == documents_.end()) return response(404, {"text/plain", "not found", ""});
  if (it->second.status != 0) return response(it->second.status, it->second);
  return response(it->second.location.empty() ? 200 : 302, it->second);
}

bool FixtureServer::on_readable(Connection& connection) {
  char buffer[16384];
  ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) return false;
  connection.in.append(buffer, static_cast<size_t>(got));
  if (connection.in.size() > MAX_REQUEST) return false;
  if (!connection.out.empty() || !complete_length(connection.in)) return true;
  std::string line = connection.in.substr(0, connection.in.find("\r\n"));
  auto first = line.find(' ');
  auto second = line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  connection.out = answer(line.substr(first + 1, second - first - 1));
  return true;
}

void FixtureServer::loop() {
  std::list<Connection> connections;
  while (true) {
    std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto& c : connections)
      fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) {
      int fd;
      while ((fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
        connections.push_back({fd, {}, {}, std::chrono::steady_clock::now()});
      }
    }
    size_t index = 2;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = connections.begin(); it != connections.end(); ++index) {
      const short events = index < fds.size() ? fds[index].revents : 0;
      bool keep = now - it->since < IDLE_LIMIT;
      if (keep && (events & POLLIN)) keep = on_readable(*it);
      if (keep && (events & POLLOUT) && !it->out.empty()) {
        ssize_t sent = ::send(it->fd, it->out.data(), it->out.size(), MSG_NOSIGNAL);
        if (sent > 0) it->out.erase(0, static_cast<size_t>(sent));
        keep = sent > 0 && !it->out.empty();
      }
      if (keep && (events & (POLLERR | POLLHUP)) && it->out.empty()) keep = false;
      if (!keep) {
        ::close(it->fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : connections) ::close(c.fd);
}

}  // namespace gtk_test
