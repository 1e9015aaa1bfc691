#include "platform/gtk/frame_sender.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/core/posix_io.hpp"
#include "platform/gtk/fd_watch.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {

std::expected<std::unique_ptr<FrameSender>, std::string> FrameSender::create(int fd) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(errno_text("eventfd"));
  std::unique_ptr<FrameSender> sender(new FrameSender(fd, std::move(wake)));
  sender->wake_source_ =
      add_fd_watch(sender->wake_.get(), G_IO_IN, &FrameSender::on_wake, sender.get());
  return sender;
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
  if (!outbox_.empty() && write_source_ == 0 && !wake_sent_) {
    const uint64_t one = 1;
    wake_sent_ = ::write(wake_.get(), &one, sizeof(one)) == sizeof(one);
  }
  return true;
}

void FrameSender::close() {
  std::lock_guard lock(mutex_);
  if (write_source_ != 0) g_source_remove(write_source_);
  if (wake_source_ != 0) g_source_remove(wake_source_);
  write_source_ = wake_source_ = 0;
  fd_ = -1;
  outbox_.clear();
}

gboolean FrameSender::on_wake(gint fd, GIOCondition, gpointer self) {
  auto* sender = from_data<FrameSender>(self);
  uint64_t count = 0;
  // Resets the eventfd's count; what it held does not matter.
  [[maybe_unused]] const ssize_t cleared = ::read(fd, &count, sizeof(count));
  std::lock_guard lock(sender->mutex_);
  sender->wake_sent_ = false;
  if (sender->fd_ >= 0 && !sender->outbox_.empty() && sender->write_source_ == 0) {
    sender->write_source_ = add_fd_watch(sender->fd_, G_IO_OUT, &FrameSender::on_writable, sender);
  }
  return G_SOURCE_CONTINUE;
}

gboolean FrameSender::on_writable(gint, GIOCondition, gpointer self) {
  auto* sender = from_data<FrameSender>(self);
  std::lock_guard lock(sender->mutex_);
  // Broken by a worker's send meanwhile: nothing is left to send.
  if (sender->fd_ >= 0 && sender->flush_locked() && !sender->outbox_.empty())
    return G_SOURCE_CONTINUE;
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
  // The read watch sees the hang-up and ends the connection on its own thread;
  // a write watch, should there be one, fires on the shut socket and goes.
  ::shutdown(fd_, SHUT_RDWR);
  fd_ = -1;
  outbox_.clear();
}

}  // namespace platform::gtk
