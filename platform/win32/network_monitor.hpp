// The system's network connectivity, from the Network List Manager's
// INetworkListManagerEvents (netprofm), on the UI thread's apartment.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace platform::win32 {

// Whether NLM_CONNECTIVITY flags `connectivity` say some network is there:
// a subnet, a local network or the internet, over IPv4 or IPv6.
bool network_available(DWORD connectivity);

class NetworkMonitor {
 public:
  // UI thread, COM initialised as a single-threaded apartment there: the
  // events then come through its message loop. `changed` is called with each
  // change of availability only.
  static std::expected<std::unique_ptr<NetworkMonitor>, std::string> start(
      std::function<void(bool available)> changed);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  struct Parts;  // the COM objects; defined where netlistmgr.h is included
  explicit NetworkMonitor(std::unique_ptr<Parts> parts);

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace platform::win32
