/*
 * Turns the Network List Manager's connectivity events into a callback that runs when availability
 * flips between some network and none. start() reads the current state, gives it to a sink as its
 * baseline and subscribes the sink through a connection point. The monitor it returns owns the
 * subscription and ends it on destruction.
 */
#include "platform/win32/network_monitor.hpp"

#include <netlistmgr.h>
#include <ocidl.h>

#include "platform/win32/com_object.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {

using Microsoft::WRL::ComPtr;

namespace {

// CLSID_NetworkListManager (netlistmgr.h declares it for a uuid library this
// build does not link).
constexpr GUID NETWORK_LIST_MANAGER = {
    0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};

// Called by the Network List Manager in this apartment.
class ConnectivitySink final : public ComObject<INetworkListManagerEvents> {
 public:
  ConnectivitySink(std::function<void(bool)> changed, bool available)
      : changed_(std::move(changed)), available_(available) {}
  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    const bool now = network_available(static_cast<DWORD>(connectivity));
    // Moving from an IPv4 subnet to the IPv4 internet is a new connectivity but the same answer,
    // so nothing is reported. The new state is stored before the callback, so an event arriving
    // during it is compared with the current value.
    if (now == available_) return S_OK;
    available_ = now;
    try {
      auto changed = changed_;  // a copy: the call may end the watch
      if (changed) changed(now);
    } catch (...) {
      // Nothing may unwind into the system's caller.
    }
    return S_OK;
  }
  // COM may still hold a reference to the sink after the monitor is gone; without its callback, a
  // late event reaches nobody.
  void forget() { changed_ = nullptr; }

 private:
  std::function<void(bool)> changed_;
  bool available_;
};

}  // namespace

struct NetworkMonitor::Parts {
  ComPtr<IConnectionPoint> point;
  ComPtr<ConnectivitySink> sink;
  // The token Advise hands out and Unadvise needs; zero stands for no subscription.
  DWORD cookie = 0;
};

bool network_available(DWORD connectivity) {
  // The NOTRAFFIC flags are left out: IPv4 internet with IPv6 no-traffic is 0x42, which leaves
  // 0x40 and counts as available, while no-traffic on both is 0x03 and leaves 0.
  constexpr DWORD SOME_NETWORK = NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV4_LOCALNETWORK |
                                 NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_SUBNET |
                                 NLM_CONNECTIVITY_IPV6_LOCALNETWORK |
                                 NLM_CONNECTIVITY_IPV6_INTERNET;
  return (connectivity & SOME_NETWORK) != 0;
}

std::expected<std::unique_ptr<NetworkMonitor>, std::string> NetworkMonitor::start(
    std::function<void(bool available)> changed) {
  ComPtr<INetworkListManager> manager;
  HRESULT hr = ::CoCreateInstance(NETWORK_LIST_MANAGER, nullptr, CLSCTX_ALL,
                                  IID_PPV_ARGS(manager.GetAddressOf()));
  if (FAILED(hr)) return std::unexpected(hresult_text("no Network List Manager", hr));
  NLM_CONNECTIVITY now = NLM_CONNECTIVITY_DISCONNECTED;
  // A failed query does not stop the start. The baseline is then disconnected, so the first event
  // that shows a network is reported as a change.
  if (FAILED(manager->GetConnectivity(&now))) now = NLM_CONNECTIVITY_DISCONNECTED;
  ComPtr<IConnectionPointContainer> points;
  if (hr = manager.As(&points); FAILED(hr))
    return std::unexpected(hresult_text("the Network List Manager has no events", hr));
  auto parts = std::make_unique<Parts>();
  if (hr = points->FindConnectionPoint(__uuidof(INetworkListManagerEvents), &parts->point);
      FAILED(hr)) {
    return std::unexpected(hresult_text("the Network List Manager has no connectivity events", hr));
  }
  parts->sink =
      make_com<ConnectivitySink>(std::move(changed), network_available(static_cast<DWORD>(now)));
  // The connection point takes its own reference to the sink; the one in `parts` lets the
  // destructor reach it.
  if (hr = parts->point->Advise(parts->sink.Get(), &parts->cookie); FAILED(hr)) {
    return std::unexpected(hresult_text("cannot listen to the Network List Manager", hr));
  }
  return std::make_unique<NetworkMonitor>(std::move(parts));
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

NetworkMonitor::~NetworkMonitor() {
  if (!parts_) return;
  // The callback is cleared first because Unadvise is a COM call that may let a pending event in
  // while it runs.
  if (parts_->sink) parts_->sink->forget();
  if (parts_->point && parts_->cookie) parts_->point->Unadvise(parts_->cookie);
}

}  // namespace platform::win32
