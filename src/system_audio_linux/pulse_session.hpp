// One capture of a sink's monitor: the connection it came through, the record
// stream, and the sink's name for the device check.
#pragma once

#include <cstdint>
#include <string>

#include "src/system_audio/session.hpp"
#include "src/system_audio_linux/pulse_connection.hpp"

namespace talvoro::audio::pulse {

class PulseSession final : public AudioSession {
 public:
  // `stream` records `sink_name`'s monitor through `connection` and is ready.
  PulseSession(PulseConnection connection, StreamPtr stream, std::string sink_name);

  uint32_t channels() const override { return channels_; }
  uint32_t rate() const override { return rate_; }
  std::expected<void, std::string> drain(pcm::ByteQueue& out) override;
  std::expected<bool, std::string> default_device_changed() override;
  void stop() override;

 private:
  // Declared first so that the stream is released before its context.
  PulseConnection connection_;
  StreamPtr stream_;
  std::string sink_name_;
  uint32_t channels_ = 0;
  uint32_t rate_ = 0;
};

}  // namespace talvoro::audio::pulse
