// One capture of a sink's monitor: the connection it came through, the record
// stream, and the sink's name for the device check.
#pragma once

#include <chrono>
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
  // While the sink is suspended (pactl suspend-sink, a session switch) its
  // monitor sends nothing at all; the drain then delivers zeros for the time
  // that passes, as the monitor of an idle sink would, so that the page's
  // timeline has no hole.
  std::expected<void, std::string> drain(pcm::FrameSink& out) override;
  std::expected<bool, std::string> default_device_changed() override;
  void stop() override;

 private:
  // Declared first so that the stream is released before its context.
  PulseConnection connection_;
  StreamPtr stream_;
  std::string sink_name_;
  uint32_t channels_ = 0;
  uint32_t rate_ = 0;
  // How far the audio delivered so far reaches: the last drain that got data
  // from the server, moved on by the zeros of a suspension.
  std::chrono::steady_clock::time_point delivered_until_;

  void fill_suspended_time(pcm::FrameSink& out, uint64_t delivered_bytes);
};

}  // namespace talvoro::audio::pulse
