// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications, the Desktop Notifications Specification),
// with one action that opens a folder in the system's file manager.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/core/download.hpp"

namespace platform::gtk {

class DesktopNotifier {
 public:
  DesktopNotifier();
  // Stops listening for actions; notices still shown do nothing when clicked.
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // UI thread. Sent without waiting for the service; an error when there is
  // no session bus. A service that fails to show it is logged.
  std::expected<void, std::string> notify(const DownloadNotice& notice, const std::string& app_name,
                                          const Image& icon);

  struct State;  // what the bus's callbacks share with the notifier

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::gtk
