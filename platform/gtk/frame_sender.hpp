// The sending side of one page-call connection, for any thread: a page call
// answered on a worker goes out from that worker, instead of waiting for a
// pass of the UI loop. Frames go out whole and in the order they were given.
// What the socket does not take at once waits in an outbox, which a write watch
// on the default main context sends as the socket takes it. The watch is set up
// from the loop's own thread (an idle call from a worker's send): GLib's poll
// set is changed only where the loop runs.
//
// A connection that breaks while sending is shut down, not closed: its read
// watch, on the UI thread, then sees the hang-up and ends the connection there,
// as it does when the peer goes.
#pragma once

#include <glib.h>

#include <memory>
#include <mutex>
#include <string>

namespace platform::gtk {

class FrameSender : public std::enable_shared_from_this<FrameSender> {
 public:
  // `fd`: a non-blocking stream socket the caller keeps open until after close().
  static std::shared_ptr<FrameSender> create(int fd);
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender() { close(); }

  // Any thread. False when the frame cannot go out: the sender is closed or the
  // connection broke (now or earlier).
  bool send(std::string frame);

  // The thread of the default main context. No frame goes out after it, and the
  // write watch is gone.
  void close();

 private:
  explicit FrameSender(int fd) : fd_(fd) {}
  static gboolean start_watch(gpointer weak_self);
  static gboolean on_writable(gint fd, GIOCondition, gpointer self);
  // With the mutex held: sends what the socket takes now; false when it broke.
  bool flush_locked();
  void break_locked();

  std::mutex mutex_;
  int fd_;  // -1 once closed or broken
  std::string outbox_;
  size_t sent_ = 0;            // of the outbox
  bool watch_asked_ = false;   // an idle call will set up the write watch
  unsigned write_source_ = 0;  // while the outbox waits for room in the socket
};

}  // namespace platform::gtk
