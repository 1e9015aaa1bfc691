// SIGTERM and SIGINT (a logout, a kill, Ctrl+C) as a request to end the UI
// loop the orderly way, as closing the last window does.
#pragma once

#include <functional>

namespace platform::gtk {

// While it lives, the first SIGTERM or SIGINT calls `on_request` once, on the
// thread iterating the default main context, and gives both signals their
// default action back: a second signal ends the process at once.
class TerminateSignals {
 public:
  explicit TerminateSignals(std::function<void()> on_request);
  ~TerminateSignals();
  TerminateSignals(const TerminateSignals&) = delete;
  TerminateSignals& operator=(const TerminateSignals&) = delete;

 private:
  static int on_signal(void* self);
  void remove_sources();

  std::function<void()> on_request_;
  unsigned term_source_ = 0;
  unsigned int_source_ = 0;
};

}  // namespace platform::gtk
