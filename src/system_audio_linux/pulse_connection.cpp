#include "src/system_audio_linux/pulse_connection.hpp"

#include <algorithm>

namespace talvoro::audio::pulse {
namespace {

// Upper bound on loop passes per dispatch_pending. Each pass handles what arrived
// on the socket; the bound keeps one drain from running on without end should data
// ever arrive faster than it is taken.
constexpr int MAX_PENDING_PASSES = 64;

// The client name the server shows for our connection (pavucontrol, pactl).
constexpr const char* CLIENT_NAME = "TALVORO";

// How long one wait may go without a look at the stop signal.
constexpr std::chrono::microseconds STOP_CHECK_SLICE = std::chrono::milliseconds(50);

int poll_timeout_usec(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp(left, std::chrono::microseconds(0), STOP_CHECK_SLICE).count());
}

}  // namespace

std::expected<PulseConnection, ErrorCode> PulseConnection::connect(Deadline deadline,
                                                                   StopSignal stop) {
  MainloopPtr loop(pa_mainloop_new());
  if (!loop) return std::unexpected(PA_ERR_INTERNAL);
  ContextPtr context(pa_context_new(pa_mainloop_get_api(loop.get()), CLIENT_NAME));
  if (!context) return std::unexpected(PA_ERR_INTERNAL);

  // No autospawn: the shell records the output of the server the user already runs;
  // starting a server of its own would capture nothing and could block the capture
  // thread while the new daemon starts.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(pa_context_errno(context.get()));

  PulseConnection connection(std::move(loop), std::move(context), std::move(stop));
  pa_context* raw = connection.context();
  auto ready = connection.run_until([raw] { return pa_context_get_state(raw) == PA_CONTEXT_READY; },
                                    deadline);
  if (!ready) return std::unexpected(ready.error());
  return connection;
}

std::optional<ErrorCode> PulseConnection::failure() const {
  if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) return std::nullopt;
  return last_error();
}

std::expected<void, ErrorCode> PulseConnection::dispatch_pending() {
  for (int pass = 0; pass < MAX_PENDING_PASSES; ++pass) {
    const int dispatched = pa_mainloop_iterate(loop_.get(), 0, nullptr);
    if (dispatched < 0) return std::unexpected(PA_ERR_INTERNAL);
    if (dispatched == 0) break;
  }
  return {};
}

std::expected<void, ErrorCode> PulseConnection::iterate_once(Deadline deadline) {
  if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(PA_ERR_TIMEOUT);
  if (pa_mainloop_prepare(loop_.get(), poll_timeout_usec(deadline)) < 0 ||
      pa_mainloop_poll(loop_.get()) < 0 || pa_mainloop_dispatch(loop_.get()) < 0)
    return std::unexpected(PA_ERR_INTERNAL);
  return {};
}

std::expected<void, ErrorCode> PulseConnection::await(pa_operation* operation, Deadline deadline) {
  const OperationPtr owned(operation);
  if (!owned) return std::unexpected(last_error());
  auto finished = run_until(
      [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
  if (!finished) return finished;
  if (pa_operation_get_state(operation) == PA_OPERATION_CANCELLED)
    return std::unexpected(last_error());
  return {};
}

}  // namespace talvoro::audio::pulse
