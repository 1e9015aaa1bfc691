// Owning handles for the PulseAudio objects a session creates.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace talvoro::audio::pulse {

struct MainloopDeleter {
  void operator()(pa_mainloop* loop) const noexcept { pa_mainloop_free(loop); }
};

// Disconnecting before the unref closes the socket at once; an unref alone leaves
// the connection open for as long as a stream still refers to the context.
struct ContextDeleter {
  void operator()(pa_context* context) const noexcept {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

// Only a stream that is (being) connected can be disconnected; asking anything else
// would just record a "bad state" error on the context.
struct StreamDeleter {
  void operator()(pa_stream* stream) const noexcept {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING || state == PA_STREAM_READY) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

// A running operation is cancelled first, so that its callback can never fire after
// the reply it writes to has gone out of scope.
struct OperationDeleter {
  void operator()(pa_operation* operation) const noexcept {
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
};

using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

}  // namespace talvoro::audio::pulse
