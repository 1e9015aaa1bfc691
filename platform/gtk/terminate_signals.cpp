#include "platform/gtk/terminate_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace platform::gtk {

TerminateSignals::TerminateSignals(std::function<void()> on_request)
    : on_request_(std::move(on_request)) {
  term_source_ = g_unix_signal_add(SIGTERM, &TerminateSignals::on_signal, this);
  int_source_ = g_unix_signal_add(SIGINT, &TerminateSignals::on_signal, this);
}

TerminateSignals::~TerminateSignals() {
  remove_sources();
}

// GLib puts a signal's default action back once its last source is gone.
void TerminateSignals::remove_sources() {
  if (term_source_ != 0) g_source_remove(term_source_);
  if (int_source_ != 0) g_source_remove(int_source_);
  term_source_ = 0;
  int_source_ = 0;
}

int TerminateSignals::on_signal(void* data) {
  auto* self = static_cast<TerminateSignals*>(data);
  self->remove_sources();
  if (self->on_request_) self->on_request_();
  return G_SOURCE_REMOVE;
}

}  // namespace platform::gtk
