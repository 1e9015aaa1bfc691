#include "src/system_audio_linux/pulse_backend.hpp"

#include <string>

#include "src/system_audio_linux/monitor_stream.hpp"
#include "src/system_audio_linux/pulse_session.hpp"
#include "src/system_audio_linux/sink_queries.hpp"

namespace talvoro::audio {
namespace pulse {
namespace {

// Bounds the whole set-up (connect, two queries, stream start). A missing server
// fails at once (connection refused); the bound matters for one that does not
// answer, and keeps the set-up well inside the capture's 5-second start wait.
constexpr auto OPEN_TIMEOUT = std::chrono::seconds(2);

std::string record_start_failure(const SinkInfo& sink, ErrorCode code) {
  std::string step(RECORD_START_FAILED);
  step += " (" + sink.monitor_source + " " + std::to_string(sink.spec.rate) + "Hz/" +
          std::to_string(sink.spec.channels) + "ch)";
  return failure_text(step, code);
}

class PulseBackend final : public AudioBackend {
 public:
  std::expected<std::unique_ptr<AudioSession>, std::string> open_default() override {
    const Deadline deadline = std::chrono::steady_clock::now() + OPEN_TIMEOUT;
    auto connection = PulseConnection::connect(deadline, stop_);
    if (!connection) return std::unexpected(failure_text(CONNECT_FAILED, connection.error()));

    // The sink is looked up by name rather than through "@DEFAULT_MONITOR@", which
    // some servers resolve to the default source, a microphone.
    auto sink_name = query_default_sink_name(*connection, deadline);
    if (!sink_name) return std::unexpected(failure_text(NO_DEFAULT_SINK, sink_name.error()));
    auto sink = query_sink(*connection, *sink_name, deadline);
    if (!sink) return std::unexpected(failure_text(NO_DEFAULT_SINK, sink.error()));

    auto stream = open_monitor_stream(*connection, *sink, deadline);
    if (!stream) return std::unexpected(record_start_failure(*sink, stream.error()));
    return std::make_unique<PulseSession>(*std::move(connection), *std::move(stream),
                                          std::move(sink->name));
  }

  // Sessions share the signal through their connection, so a stop also cuts a
  // device check short.
  void watch_stop(StopSignal signal) override { stop_ = std::move(signal); }

 private:
  StopSignal stop_;
};

}  // namespace
}  // namespace pulse

std::unique_ptr<AudioBackend> make_pulse_backend() {
  return std::make_unique<pulse::PulseBackend>();
}

}  // namespace talvoro::audio
