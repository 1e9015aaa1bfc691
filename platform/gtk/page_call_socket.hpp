// Page calls from the main frames of our web processes, over a Unix socket of
// their own: the backend's web-process module sends each call as a frame
// (page_call_frames.hpp) and gets its answer back on the same connection. This
// spares each call WebKit's URI-scheme machinery in this process (several
// passes of the UI loop and an IPC thread's work per answer); frames still use
// the URI scheme.
//
// The module tells which web page and which document origin a call comes from,
// as WebKit tells them for a scheme request; the page writes neither. Only
// processes of our own user get in. Calls are read and handed on on the UI
// thread; answers go out from whichever thread gives them (frame_sender.hpp).
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "platform/core/unique_fd.hpp"
#include "platform/gtk/page_call_frames.hpp"
#include "platform/gtk/window_directory.hpp"

namespace platform::gtk {

class PageCallSocket {
 public:
  // Listens at `path`, in a directory only we can enter.
  static std::expected<std::unique_ptr<PageCallSocket>, std::string> start(
      std::shared_ptr<WindowDirectory> windows, std::string path);
  PageCallSocket(const PageCallSocket&) = delete;
  PageCallSocket& operator=(const PageCallSocket&) = delete;
  // Closes every connection (the module then fails the calls still open) and
  // removes the socket; answers that come later are dropped.
  ~PageCallSocket();

  const std::string& path() const { return path_; }

 private:
  struct Connection;

  PageCallSocket(std::shared_ptr<WindowDirectory> windows, std::string path);
  std::expected<void, std::string> listen();
  static gboolean on_listener(gint, GIOCondition, gpointer self);
  void accept_one();
  static gboolean on_readable(gint fd, GIOCondition, gpointer data);
  bool read_calls(const std::shared_ptr<Connection>& connection);
  void serve(const std::shared_ptr<Connection>& connection, CallFrame call);
  void close(int fd);

  std::shared_ptr<WindowDirectory> windows_;
  std::string path_;
  uid_t uid_ = 0;
  UniqueFd listener_;
  unsigned listener_source_ = 0;
  std::map<int, std::shared_ptr<Connection>> connections_;
};

}  // namespace platform::gtk
