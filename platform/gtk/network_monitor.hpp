// The system's network connectivity, as GIO's GNetworkMonitor sees it (netlink
// or NetworkManager, whichever GIO found).
#pragma once

#include <functional>
#include <memory>

namespace platform::gtk {

class NetworkMonitor {
 public:
  // UI thread (the default main context's): `changed` is called there each
  // time the network's availability changes, never for a change of something
  // else (GIO also signals a new route or address).
  explicit NetworkMonitor(std::function<void(bool available)> changed);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  struct State;  // what the signal handler sees

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::gtk
