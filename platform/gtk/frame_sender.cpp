#include "platform/gtk/frame_sender.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "platform/gtk/fd_watch.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

void release_weak(gpointer data) {
  delete static_cast<std::weak_ptr<FrameSender>*>(data);
}

}  // namespace

std::shared_ptr<FrameSender> FrameSender::create(int fd) {
  return std::shared_ptr<FrameSender>(new FrameSender(fd));
}

bool FrameSender::send(std::string frame) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  if (outbox_.empty()) {
    outbox_ = std::move(frame);
    sent_ = 0;
  } else {
    outbox_ += frame;  // behind the frames still waiting
  }
  if (!flush_locked()) {
    break_locked();
    return false;
  }
  if (!outbox_.empty() && write_source_ == 0 && !watch_asked_) {
    watch_asked_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &FrameSender::start_watch,
                    new std::weak_ptr<FrameSender>(weak_from_this()), &release_weak);
  }
  return true;
}

void FrameSender::close() {
  std::lock_guard lock(mutex_);
  if (write_source_ != 0) g_source_remove(write_source_);
  write_source_ = 0;
  fd_ = -1;
  outbox_.clear();
}

gboolean FrameSender::start_watch(gpointer weak_self) {
  const auto sender = static_cast<std::weak_ptr<FrameSender>*>(weak_self)->lock();
  if (!sender) return G_SOURCE_REMOVE;
  std::lock_guard lock(sender->mutex_);
  sender->watch_asked_ = false;
  if (sender->fd_ >= 0 && !sender->outbox_.empty() && sender->write_source_ == 0) {
    sender->write_source_ =
        add_fd_watch(sender->fd_, G_IO_OUT, &FrameSender::on_writable, sender.get());
  }
  return G_SOURCE_REMOVE;
}

gboolean FrameSender::on_writable(gint, GIOCondition, gpointer self) {
  auto* sender = from_data<FrameSender>(self);
  std::lock_guard lock(sender->mutex_);
  if (sender->flush_locked() && !sender->outbox_.empty()) return G_SOURCE_CONTINUE;
  sender->write_source_ = 0;  // G_SOURCE_REMOVE destroys it
  if (!sender->outbox_.empty()) sender->break_locked();
  return G_SOURCE_REMOVE;
}

bool FrameSender::flush_locked() {
  while (sent_ < outbox_.size()) {
    const ssize_t wrote =
        ::send(fd_, outbox_.data() + sent_, outbox_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EAGAIN) return true;
    if (wrote <= 0) return false;
    sent_ += static_cast<size_t>(wrote);
  }
  outbox_.clear();
  sent_ = 0;
  return true;
}

void FrameSender::break_locked() {
  // The read watch sees the hang-up and ends the connection on its own thread.
  ::shutdown(fd_, SHUT_RDWR);
  if (write_source_ != 0) g_source_remove(write_source_);
  write_source_ = 0;
  fd_ = -1;
  outbox_.clear();
}

}  // namespace platform::gtk
