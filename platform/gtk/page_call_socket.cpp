#include "platform/gtk/page_call_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/log.hpp"
#include "platform/core/posix_io.hpp"
#include "platform/gtk/fd_watch.hpp"
#include "platform/gtk/frame_sender.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/peer_credentials.hpp"

namespace platform::gtk {

struct PageCallSocket::Connection {
  Connection(UniqueFd socket, std::unique_ptr<FrameSender> sending)
      : fd(std::move(socket)), sender(std::move(sending)) {}

  PageCallSocket* owner = nullptr;  // read only by the read watch, removed before the socket goes
  UniqueFd fd;
  unsigned read_source = 0;
  FrameReader reader{MAX_CALL_FRAME};
  std::unique_ptr<FrameSender> sender;  // answers go out from whichever thread gives them
};

namespace {

std::string reply_kind(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == REPLY_KIND_HEADER) return value;
  }
  return "";
}

std::string answer_frame(uint32_t id, const HttpResponse& response) {
  const std::string_view body(reinterpret_cast<const char*>(response.body.data()),
                              response.body.size());
  return encode_answer(id, static_cast<uint16_t>(response.status), reply_kind(response), body);
}

}  // namespace

std::expected<std::unique_ptr<PageCallSocket>, std::string> PageCallSocket::start(
    std::shared_ptr<WindowDirectory> windows, std::string path) {
  std::unique_ptr<PageCallSocket> socket(new PageCallSocket(std::move(windows), std::move(path)));
  if (auto listening = socket->listen(); !listening) {
    return std::unexpected("page-call socket: " + listening.error());
  }
  return socket;
}

PageCallSocket::PageCallSocket(std::shared_ptr<WindowDirectory> windows, std::string path)
    : windows_(std::move(windows)), path_(std::move(path)) {}

std::expected<void, std::string> PageCallSocket::listen() {
  uid_ = ::geteuid();
  auto listening = listen_unix_stream(path_, 16);
  if (!listening) {
    path_.clear();  // nothing of ours is there to remove
    return std::unexpected(listening.error());
  }
  listener_ = std::move(*listening);
  listener_source_ = add_fd_watch(listener_.get(), G_IO_IN, &PageCallSocket::on_listener, this);
  return {};
}

PageCallSocket::~PageCallSocket() {
  for (auto& [fd, connection] : connections_) {
    if (connection->read_source) g_source_remove(connection->read_source);
    connection->sender->close();
  }
  connections_.clear();
  if (listener_source_) g_source_remove(listener_source_);
  listener_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

gboolean PageCallSocket::on_listener(gint, GIOCondition, gpointer self) {
  guarded("a page-call connection", [&] { from_data<PageCallSocket>(self)->accept_one(); });
  return G_SOURCE_CONTINUE;
}

void PageCallSocket::accept_one() {
  UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return;
  if (!peer_runs_as(fd.get(), uid_)) {
    log_line("[platform] page-call socket: refused a peer of another user");
    return;
  }
  auto sender = FrameSender::create(fd.get());
  if (!sender) {
    log_line("[platform] page-call socket: " + sender.error());
    return;
  }
  auto connection = std::make_shared<Connection>(std::move(fd), std::move(*sender));
  connection->owner = this;
  const int key = connection->fd.get();
  connection->read_source =
      add_fd_watch(key, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                   &PageCallSocket::on_readable, connection.get());
  connections_[key] = std::move(connection);
}

gboolean PageCallSocket::on_readable(gint fd, GIOCondition, gpointer data) {
  PageCallSocket* owner = from_data<Connection>(data)->owner;
  // Held for the whole pass: a call answered at once may close the connection.
  const std::shared_ptr<Connection> connection = owner->connections_.at(fd);
  bool keep = false;
  guarded("a page call", [&] { keep = owner->read_calls(connection); });
  if (keep) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE destroys the source; it must not be removed again.
  connection->read_source = 0;
  owner->close(fd);
  return G_SOURCE_REMOVE;
}

bool PageCallSocket::read_calls(const std::shared_ptr<Connection>& connection) {
  std::array<char, 64 * 1024> chunk;  // not zeroed: recv writes what is used
  while (true) {
    const ssize_t got = ::recv(connection->fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) return false;  // the web process went
    connection->reader.append(std::string_view(chunk.data(), static_cast<size_t>(got)));
  }
  while (true) {
    auto payload = connection->reader.next();
    if (!payload) {
      log_line("[platform] page-call socket: " + payload.error());
      return false;
    }
    if (!*payload) return true;
    auto call = decode_call(**payload);
    if (!call) {
      log_line("[platform] page-call socket: " + call.error());
      return false;
    }
    serve(connection, std::move(*call));
  }
}

void PageCallSocket::serve(const std::shared_ptr<Connection>& connection, CallFrame call) {
  std::optional<std::string> origin;
  if (!call.origin.empty()) origin = std::move(call.origin);
  const WindowDirectory::Entry* entry = windows_->find_page(call.page_id);
  if (!entry || !entry->page_call) {
    HttpResponse refused = to_http_response(
        refusal(403, "the call does not come from a window of this application"), origin);
    connection->sender->send(answer_frame(call.id, refused));
    return;
  }
  const char* page_uri = webkit_web_view_get_uri(entry->view);
  PageCallRequest request{"POST", origin, page_uri ? page_uri : "", std::move(call.path),
                          std::move(call.body)};
  PageCallEvent page_call = entry->page_call;  // a copy: it may close the window
  std::weak_ptr<Connection> weak = connection;
  // Any thread: the core answers a command from the thread it finished on.
  auto answer = PageCallAnswer::from_any_thread([weak, id = call.id](HttpResponse response) {
    if (const auto open = weak.lock()) open->sender->send(answer_frame(id, response));
  });
  page_call(std::move(request), std::move(answer));
}

void PageCallSocket::close(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;  // closed already
  const std::shared_ptr<Connection> connection = std::move(it->second);
  connections_.erase(it);
  if (connection->read_source) g_source_remove(connection->read_source);
  connection->read_source = 0;
  connection->sender->close();  // before the descriptor goes: no thread sends on it after
  connection->fd.reset();
}

}  // namespace platform::gtk
