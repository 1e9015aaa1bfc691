#include "src/system_audio_linux/monitor_stream.hpp"

#include <cstddef>
#include <span>

namespace talvoro::audio::pulse {
namespace {

constexpr const char* STREAM_NAME = "TALVORO loopback";

// The server sends a fragment about every 20 ms. PA_STREAM_ADJUST_LATENCY turns
// this into the monitor's latency, and a monitor passes its latency on to the
// user's sink; 20 ms keeps delivery prompt (the capture thread polls every 10 ms)
// without pushing the sink below what meeting applications ask for themselves.
constexpr pa_usec_t FRAGMENT_USEC = 20 * PA_USEC_PER_MSEC;

// At most 2 s wait for us before the oldest audio is dropped. A device check may
// wait that long for a slow server; the loop keeps receiving audio meanwhile, and
// 2 s hold all of it.
constexpr pa_usec_t MAX_BUFFER_USEC = 2 * PA_USEC_PER_SEC;

// DONT_MOVE: when the sink goes away the server would otherwise move the stream to
// its default source, which is usually a microphone; instead the stream is killed
// and the session fails. No START_CORKED, no DONT_INHIBIT_AUTO_SUSPEND: the stream
// runs from the start and keeps the sink awake, so silence arrives as zeros rather
// than as a gap in the timeline.
constexpr pa_stream_flags_t STREAM_FLAGS =
    static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);

constexpr uint32_t SERVER_DEFAULT = static_cast<uint32_t>(-1);

pa_buffer_attr monitor_buffer_attr(const pa_sample_spec& spec) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(MAX_BUFFER_USEC, &spec));
  attr.tlength = SERVER_DEFAULT;  // playback only
  attr.prebuf = SERVER_DEFAULT;   // playback only
  attr.minreq = SERVER_DEFAULT;   // playback only
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &spec));
  return attr;
}

std::optional<ErrorCode> stream_failure(pa_stream* stream, const PulseConnection& connection) {
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return std::nullopt;
  return connection.last_error();
}

}  // namespace

std::expected<StreamPtr, ErrorCode> open_monitor_stream(PulseConnection& connection,
                                                        const SinkInfo& sink, Deadline deadline) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink.spec.rate, sink.spec.channels};
  // The sink's own channel map, so the server hands over its channels unmixed.
  const pa_channel_map* map =
      pa_channel_map_valid(&sink.channel_map) != 0 && sink.channel_map.channels == spec.channels
          ? &sink.channel_map
          : nullptr;
  StreamPtr stream(pa_stream_new(connection.context(), STREAM_NAME, &spec, map));
  if (!stream) return std::unexpected(connection.last_error());

  const pa_buffer_attr attr = monitor_buffer_attr(spec);
  if (pa_stream_connect_record(stream.get(), sink.monitor_source.c_str(), &attr, STREAM_FLAGS) < 0)
    return std::unexpected(connection.last_error());

  pa_stream* raw = stream.get();
  auto ready = connection.run_until(
      [raw, &connection] {
        // A failed stream ends the wait too; the check below reports it.
        return pa_stream_get_state(raw) == PA_STREAM_READY ||
               stream_failure(raw, connection).has_value();
      },
      deadline);
  if (!ready) return std::unexpected(ready.error());
  if (const auto code = stream_failure(raw, connection)) return std::unexpected(*code);
  return stream;
}

std::expected<void, ErrorCode> read_buffered(pa_stream* stream, pcm::FrameSink& out) {
  pa_context* context = pa_stream_get_context(stream);
  for (;;) {
    const void* data = nullptr;
    size_t size = 0;
    if (pa_stream_peek(stream, &data, &size) < 0) return std::unexpected(pa_context_errno(context));
    if (size == 0) return {};  // nothing buffered (a zero-length peek must not be dropped)

    out.mark();
    if (data == nullptr)
      out.append_zeros(size);  // a hole: the server lost or skipped this span
    else
      out.append(std::span(static_cast<const std::byte*>(data), size));
    if (pa_stream_drop(stream) < 0) {
      out.take_back();
      return std::unexpected(pa_context_errno(context));
    }
  }
}

}  // namespace talvoro::audio::pulse
