// The record stream on a sink's monitor source, and reading what it has received.
#pragma once

#include "src/pcm/frame_sink.hpp"
#include "src/system_audio_linux/pulse_connection.hpp"
#include "src/system_audio_linux/sink_queries.hpp"

namespace talvoro::audio::pulse {

// Records `sink`'s monitor source as interleaved float32 LE at the sink's own rate
// and channel layout, and waits (at most until `deadline`) for the stream to run.
std::expected<StreamPtr, ErrorCode> open_monitor_stream(PulseConnection& connection,
                                                        const SinkInfo& sink, Deadline deadline);

// Appends every fragment `stream` has buffered to `out`, zeros for holes. A fragment
// that cannot be handed back is taken off `out` again before failing; fragments
// appended before it stay.
std::expected<void, ErrorCode> read_buffered(pa_stream* stream, pcm::FrameSink& out);

}  // namespace talvoro::audio::pulse
