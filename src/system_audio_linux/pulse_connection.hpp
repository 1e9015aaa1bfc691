// A private main loop and a context connected to the user's sound server.
//
// The loop has no thread of its own: it runs only inside the calls below, on the
// thread that owns the connection (the capture thread). Every wait has a deadline,
// so a server that stops answering fails the caller instead of hanging it.
#pragma once

#include <chrono>
#include <expected>
#include <optional>

#include "src/system_audio/session.hpp"
#include "src/system_audio_linux/pulse_error.hpp"
#include "src/system_audio_linux/pulse_handles.hpp"

namespace talvoro::audio::pulse {

// Deadlines of requests to a real server are wall-clock I/O timeouts, so they read
// steady_clock directly rather than the shell's injectable clock: a test clock
// jumping ahead must not cut a server's reply short.
using Deadline = std::chrono::steady_clock::time_point;

class PulseConnection {
 public:
  // Connects to the user's running server and waits, at most until `deadline`,
  // for the context to become ready. Every wait of the connection, this one
  // included, gives up with STOP_REQUESTED soon after `stop` reports a stop.
  static std::expected<PulseConnection, ErrorCode> connect(Deadline deadline, StopSignal stop);

  pa_context* context() const { return context_.get(); }

  // The context's error once it has failed or been terminated; nothing while it is good.
  std::optional<ErrorCode> failure() const;

  // The error libpulse last recorded on the context.
  ErrorCode last_error() const { return pa_context_errno(context_.get()); }

  // Dispatches whatever the server has sent so far, without waiting.
  std::expected<void, ErrorCode> dispatch_pending();

  // Iterates the loop until `done()` holds. Fails when the context fails, the loop
  // fails, the capture is stopped, or `deadline` passes first (PA_ERR_TIMEOUT).
  template <class Done>
  std::expected<void, ErrorCode> run_until(Done&& done, Deadline deadline) {
    while (!done()) {
      if (const auto code = failure()) return std::unexpected(*code);
      if (stop_.stop_requested()) return std::unexpected(STOP_REQUESTED);
      if (auto step = iterate_once(deadline); !step) return step;
    }
    return {};
  }

  // Takes `operation` (null when libpulse refused to issue it) and waits for it to
  // complete. A cancelled operation fails with the context's error; one still
  // running when the wait fails is cancelled, so its callback never runs later.
  std::expected<void, ErrorCode> await(pa_operation* operation, Deadline deadline);

 private:
  PulseConnection(MainloopPtr loop, ContextPtr context, StopSignal stop)
      : loop_(std::move(loop)), context_(std::move(context)), stop_(std::move(stop)) {}

  // One poll of the loop, waiting no later than `deadline` and no longer than a
  // short slice, so that run_until looks at the stop signal regularly.
  std::expected<void, ErrorCode> iterate_once(Deadline deadline);

  // Declared first so that it is freed last: the context uses the loop's API.
  MainloopPtr loop_;
  ContextPtr context_;
  StopSignal stop_;
};

}  // namespace talvoro::audio::pulse
