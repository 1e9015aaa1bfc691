// The process-wide capture state: the one capture slot, its counter and the
// 8-hour flag. Lock order: MeetingCapture::mutex before a capture's state mutex,
// never the reverse; a capture is never released while the slot's mutex is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/core/json.hpp"
#include "src/system_audio/loopback_capture.hpp"

namespace talvoro {

struct MeetingCapture {
  std::mutex mutex;
  std::shared_ptr<audio::LoopbackCapture> slot;
};

// Captures installed since the process started; written only under MeetingCapture.
struct CaptureGeneration {
  std::atomic<uint64_t> value{0};
};

// The last capture was ended by the 8-hour limit and nobody has acknowledged it;
// set and cleared only under MeetingCapture.
struct CaptureExpired {
  std::atomic<bool> value{false};
};

// The clock and the audio device the captures of this process use.
using CaptureEnvironment = audio::CaptureDeps;

// The answer of start_meeting_capture.
struct CaptureInfo {
  uint64_t generation = 0;
  platform::Json to_json() const;
};

}  // namespace talvoro
