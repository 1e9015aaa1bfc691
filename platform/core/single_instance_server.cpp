/*
 * Receives the messages of later copies and hands them to the primary's callback. The acceptor
 * thread runs accept_loop(), and admit() gives each stream a thread that reads, acknowledges and
 * delivers one message. The connection list and the streams in its slots are shared under mutex_,
 * while callbacks are serialized by deliver_mutex_. Threads are joined without mutex_ held,
 * because each one takes it to finish.
 */
#include "platform/core/single_instance_server.hpp"

#include <atomic>

#include "platform/core/log.hpp"

namespace platform::instance {
namespace {

void drop(const std::string& why) {
  log_line("[platform] second-copy message dropped: " + why);
}

// Callers sort out Done and Aborted first, so whatever is neither Closed nor TimedOut here is a
// failure.
std::string stalled(IoStatus status, const char* what) {
  if (status == IoStatus::Closed) return std::string(what) + " (the sender stopped)";
  if (status == IoStatus::TimedOut) return std::string(what) + " (the sender stalled)";
  return std::string(what) + " (the connection failed)";
}

}  // namespace

// Shared by the list entry and the connection's thread, so it lasts until both let go. The stream
// is reset and aborted only under mutex_, which keeps an abort from reaching a destroyed stream.
struct InstanceServer::Slot {
  std::unique_ptr<Stream> stream;
  std::atomic<bool> finished{false};
};

std::expected<std::unique_ptr<InstanceServer>, std::string> InstanceServer::start(
    std::unique_ptr<Listener> listener, std::function<void(SecondInstance)> on_second,
    ServerLimits limits) {
  std::unique_ptr<InstanceServer> server(new InstanceServer());
  server->listener_ = std::move(listener);
  server->on_second_ = std::move(on_second);
  server->limits_ = limits;
  // With a limit of 0, take_leaving() would not stop at an empty list, since 0 >= 0 holds, and
  // would call front() on it.
  if (server->limits_.max_connections == 0) server->limits_.max_connections = 1;
  InstanceServer* self = server.get();
  // The raw pointer stays good when the unique_ptr is moved, and the destructor joins this thread
  // before the members go.
  auto thread = Thread::spawn("single-instance", [self] { self->accept_loop(); });
  if (!thread) return std::unexpected(thread.error());
  server->acceptor_.emplace(std::move(*thread));
  return server;
}

InstanceServer::~InstanceServer() {
  if (listener_) listener_->stop();
  // Joined before the list is taken: once the acceptor has ended, no admit() can add a connection
  // that would be missed below.
  if (acceptor_ && acceptor_->joinable()) acceptor_->join();
  std::list<Connection> all;
  {
    MutexLock lock(mutex_);
    for (auto& connection : connections_) {
      if (connection.slot->stream) connection.slot->stream->abort();
    }
    all.swap(connections_);
  }
  for (auto& connection : all) {
    if (connection.thread.joinable()) connection.thread.join();
  }
}

void InstanceServer::accept_loop() {
  while (true) {
    auto next = listener_->accept();
    if (!next) {
      // Not a client's doing: trying again would only repeat the error.
      log_line("[platform] the single-instance listener failed: " + next.error() +
               "; later copies are not heard");
      return;
    }
    if (!*next) return;  // stopped
    admit(std::move(*next));
  }
}

std::list<InstanceServer::Connection> InstanceServer::take_leaving(bool making_room) {
  std::list<Connection> leaving;
  for (auto it = connections_.begin(); it != connections_.end();) {
    // Step on before splicing: a spliced node belongs to the other list, and its iterator would
    // continue there.
    auto here = it++;
    if (here->slot->finished.load()) leaving.splice(leaving.end(), connections_, here);
  }
  if (!making_room) return leaving;
  // Stops one below the limit to leave room for the newcomer: with a limit of 3 and 3 live
  // connections, one goes, 2 stay, and the new one makes 3.
  while (connections_.size() >= limits_.max_connections) {
    if (auto& stream = connections_.front().slot->stream) stream->abort();
    drop(std::to_string(limits_.max_connections) +
         " connections are held already; the oldest one is let go");
    leaving.splice(leaving.end(), connections_, connections_.begin());
  }
  return leaving;
}

void InstanceServer::admit(std::unique_ptr<Stream> stream) {
  auto slot = std::make_shared<Slot>();
  slot->stream = std::move(stream);
  std::list<Connection> leaving;
  {
    MutexLock lock(mutex_);
    leaving = take_leaving(true);
  }
  // Aborted connections end at once, so this wait is short; it keeps the
  // threads and descriptors held within the limit.
  for (auto& connection : leaving) {
    if (connection.thread.joinable()) connection.thread.join();
  }
  auto thread = Thread::spawn("instance-peer", [this, slot] {
    Stream* own = nullptr;
    {
      MutexLock lock(mutex_);
      own = slot->stream.get();
    }
    // Used without the lock, as only this thread resets the stream; others merely abort it.
    serve(*own);
    // Closed at once, not when the thread is reaped: the sender learns now.
    MutexLock lock(mutex_);
    slot->stream.reset();
    slot->finished.store(true);
  });
  if (!thread) return drop("no thread to read it: " + thread.error());
  MutexLock lock(mutex_);
  // The thread may have finished before it is listed; its slot then says so and the next admit()
  // reaps it.
  connections_.push_back(Connection{std::move(slot), std::move(*thread)});
}

void InstanceServer::serve(Stream& stream) {
  if (auto ours = stream.check_peer(); !ours) return drop("the sender " + ours.error());
  // One deadline covers the header, the body and the acknowledgement, so sending byte by byte
  // gains a copy no extra time.
  const auto deadline = Clock::now() + limits_.read_timeout;
  std::string framed(INSTANCE_HEADER_SIZE, '\0');
  auto status = stream.read_exact(framed, deadline);
  if (status == IoStatus::Aborted) return;
  if (status != IoStatus::Done) return drop(stalled(status, "no complete length"));
  std::array<unsigned char, INSTANCE_HEADER_SIZE> header{};
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<unsigned char>(framed[i]);
  const uint32_t size = decode_instance_length(header);
  // Checked before the resize, so a claimed length cannot make us allocate more than the limit.
  if (size > MAX_INSTANCE_MESSAGE) return drop("longer than the limit");
  framed.resize(INSTANCE_HEADER_SIZE + size);
  // Fills only the part after the header: for a size of 10, the last 10 bytes. The decoder gets
  // header and body together.
  status = stream.read_exact(std::span(framed).subspan(INSTANCE_HEADER_SIZE), deadline);
  if (status == IoStatus::Aborted) return;
  if (status != IoStatus::Done) return drop(stalled(status, "no complete message"));
  auto second = decode_instance_message(framed);
  if (!second) return drop(second.error());
  const char ack = INSTANCE_ACK;
  if (stream.write_all(std::string_view(&ack, 1), deadline) != IoStatus::Done) {
    return drop("the sender did not take the acknowledgement");
  }
  deliver(std::move(*second));
  // A named pipe's end throws away what the other side has not read yet:
  // the sender closes its end once it has the acknowledgement.
  char ignored = 0;
  (void)stream.read_exact(std::span(&ignored, 1), Clock::now() + limits_.read_timeout);
}

void InstanceServer::deliver(SecondInstance second) {
  // A mutex apart from mutex_, so a slow handler does not block the list while it runs.
  MutexLock lock(deliver_mutex_);
  try {
    if (on_second_) on_second_(std::move(second));
  } catch (...) {
    log_line("[platform] the second-copy handler threw");
  }
}

}  // namespace platform::instance
