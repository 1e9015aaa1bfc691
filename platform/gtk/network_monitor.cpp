#include "platform/gtk/network_monitor.hpp"

#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {

struct NetworkMonitor::State {
  std::function<void(bool)> changed;
  GObjectPtr<GNetworkMonitor> monitor;
  gulong handler = 0;
  bool available = false;
};

namespace {

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  guarded("a network change", [&] {
    auto* state = static_cast<NetworkMonitor::State*>(data);
    const bool now = available != FALSE;
    if (now == state->available) return;
    state->available = now;
    auto changed = state->changed;  // a copy: the call may end the watch
    if (changed) changed(now);
  });
}

}  // namespace

NetworkMonitor::NetworkMonitor(std::function<void(bool available)> changed)
    : state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  // The default monitor is GIO's, shared by the process: a reference of our own.
  state_->monitor = add_ref(g_network_monitor_get_default());
  if (!state_->monitor) return;
  state_->available = g_network_monitor_get_network_available(state_->monitor.get()) != FALSE;
  state_->handler =
      connect_signal(state_->monitor.get(), "network-changed", &on_network_changed, state_.get());
}

NetworkMonitor::~NetworkMonitor() {
  if (state_->monitor && state_->handler)
    g_signal_handler_disconnect(state_->monitor.get(), state_->handler);
}

}  // namespace platform::gtk
