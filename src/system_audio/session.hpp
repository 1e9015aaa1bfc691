// The device side of a loopback capture: what a platform's audio API must offer.
//
// A backend lives on the capture thread and opens one session at a time on the
// then-default output device. The capture thread (loopback_capture.cpp) owns the
// session loop, the queue and every standard-error line but the failure texts,
// which are the backend's own words for what failed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "src/pcm/byte_queue.hpp"

namespace talvoro::audio {

// One open loopback stream on the default output device.
class AudioSession {
 public:
  virtual ~AudioSession() = default;

  // Interleaved channel count and sample rate of what `drain` delivers.
  virtual uint32_t channels() const = 0;
  virtual uint32_t rate() const = 0;

  // Appends every frame the stream has ready to `out` as interleaved float32
  // little-endian bytes, zeros for packets the device marked silent. Leaves `out`
  // as it was before a failed packet. The error text names the failing step.
  virtual std::expected<void, std::string> drain(pcm::ByteQueue& out) = 0;

  // Whether the system's default output is no longer the device this session
  // opened. Called about once a second.
  virtual std::expected<bool, std::string> default_device_changed() = 0;

  // Stops the stream when the session ends normally; a failure is ignored.
  virtual void stop() = 0;
};

// Opens sessions; created for one capture thread and used on it alone.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Opens and starts a loopback stream on the current default output device.
  virtual std::expected<std::unique_ptr<AudioSession>, std::string> open_default() = 0;
};

// Makes the backend of one capture thread, on that thread (so thread-affine set-up
// such as entering a COM apartment happens where the sessions run).
using BackendFactory = std::unique_ptr<AudioBackend> (*)();

}  // namespace talvoro::audio
