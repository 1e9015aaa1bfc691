// The sending side of one page-call connection, for any thread: a page call
// answered on a worker goes out from that worker, instead of waiting for a
// pass of the UI loop. Frames go out whole and in the order they were given.
// What the socket does not take at once waits in an outbox, which a write watch
// on the default main context sends as the socket takes it.
//
// GLib is touched on the loop's own thread only: a worker whose frame has to
// wait says so through an eventfd of the sender's, and the loop sets up the
// write watch. A connection that breaks while sending is shut down, not
// closed: its read watch, on the UI thread, then sees the hang-up and ends the
// connection there, as it does when the peer goes.
#pragma once

#include <glib.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/unique_fd.hpp"

namespace platform::gtk {

class FrameSender {
 public:
  // The thread of the default main context. `fd`: a non-blocking stream socket
  // the caller keeps open until after close().
  static std::expected<std::unique_ptr<FrameSender>, std::string> create(int fd);
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  // Closes it, if that has not been done on the loop's thread already.
  ~FrameSender() { close(); }

  // Any thread. False when the frame cannot go out: the sender is closed or the
  // connection broke (now or earlier).
  bool send(std::string frame);

  // The thread of the default main context. No frame goes out after it, and its
  // watches are gone.
  void close();

 private:
  FrameSender(int fd, UniqueFd wake) : fd_(fd), wake_(std::move(wake)) {}
  static gboolean on_wake(gint fd, GIOCondition, gpointer self);
  static gboolean on_writable(gint fd, GIOCondition, gpointer self);
  // With the mutex held: sends what the socket takes now; false when it broke.
  bool flush_locked();
  void break_locked();

  std::mutex mutex_;
  int fd_;  // -1 once closed or broken
  std::string outbox_;
  size_t sent_ = 0;  // of the outbox
  bool wake_sent_ = false;
  unsigned write_source_ = 0;  // while the outbox waits for room in the socket
  UniqueFd wake_;              // an eventfd: a frame waits in the outbox
  unsigned wake_source_ = 0;
};

}  // namespace platform::gtk
