// The web process's end of the navigation guard: one connection to the UI
// process, opened on first use and again after a failure.
#pragma once

#include <chrono>
#include <string>

#include "platform/gtk/navigation_query.hpp"
#include "platform/core/unique_fd.hpp"

namespace platform::gtk {

enum class GuardAnswer {
  Allow,
  Refuse,
  Unanswered  // no answer (no UI process, a stall, a query that cannot be sent)
};

class GuardClient {
 public:
  explicit GuardClient(std::string socket_path,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : socket_path_(std::move(socket_path)), timeout_(timeout) {}

  // Blocks until the UI process answers or the timeout passes.
  GuardAnswer ask(const NavigationQuery& query);

 private:
  bool connect_socket();
  GuardAnswer exchange(const std::string& line);

  std::string socket_path_;
  std::chrono::milliseconds timeout_;
  UniqueFd socket_;
};

}  // namespace platform::gtk
