// The UI process's end of the navigation guard: a Unix socket in a private
// directory of its own, served on the UI thread, where the web processes ask
// whether a main-frame request may be sent (see navigation_query.hpp).
//
// Only processes of our own user get in (the directory is closed to others, and
// each peer's credentials are checked). A query that is malformed or too long
// ends its connection: the web process then sends the request unjudged and the
// window judges the navigation at its response.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/gtk/navigation_query.hpp"
#include "platform/core/unique_fd.hpp"

namespace platform::gtk {

class NavigationGuard {
 public:
  // True lets the request go. Runs on the UI thread (the default main context).
  using Judge = std::function<bool(const NavigationQuery& query)>;

  // UI thread.
  static std::expected<std::unique_ptr<NavigationGuard>, std::string> start(Judge judge);
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;
  // Closes every connection and removes the socket and its directory.
  ~NavigationGuard();

  const std::string& directory() const { return dir_; }
  const std::string& socket_path() const { return socket_path_; }

 private:
  struct Connection {
    NavigationGuard* guard = nullptr;
    UniqueFd fd;
    guint source = 0;
    std::string pending;  // bytes of a query not yet complete
  };

  explicit NavigationGuard(Judge judge) : judge_(std::move(judge)) {}
  std::expected<void, std::string> listen();
  static gboolean on_listener(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_connection(gint fd, GIOCondition condition, gpointer data);
  void accept_one();
  // False when the connection is to end.
  bool serve(Connection& connection);
  bool answer(Connection& connection, std::string_view line);

  Judge judge_;
  uid_t uid_ = 0;
  std::string dir_;
  std::string socket_path_;
  UniqueFd listener_;
  guint listener_source_ = 0;
  std::map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace platform::gtk
