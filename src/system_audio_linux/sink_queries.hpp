// What the server says about its default output: the default sink's name and the
// format and monitor source of a sink.
#pragma once

#include <string>

#include "src/system_audio_linux/pulse_connection.hpp"

namespace talvoro::audio::pulse {

struct SinkInfo {
  std::string name;
  // The source that carries what the sink plays; it is what a session records.
  std::string monitor_source;
  pa_sample_spec spec{};
  pa_channel_map channel_map{};
};

// The server's current default sink by name. Fails with PA_ERR_NOENTITY when the
// server has none (no sink at all).
std::expected<std::string, ErrorCode> query_default_sink_name(PulseConnection& connection,
                                                              Deadline deadline);

// The sink called `name`; PA_ERR_NOENTITY when there is none, or when it has no
// monitor source to record.
std::expected<SinkInfo, ErrorCode> query_sink(PulseConnection& connection, const std::string& name,
                                              Deadline deadline);

}  // namespace talvoro::audio::pulse
