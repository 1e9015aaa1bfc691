// The process-wide capture state: the one capture slot, its counter, the 8-hour
// flag and the start in progress, all under one mutex. Lock order:
// MeetingCapture::mutex before a capture's state mutex, never the reverse; a
// capture is never released while MeetingCapture::mutex is held.
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <string>

#include "platform/core/guarded.hpp"
#include "platform/core/json.hpp"
#include "src/system_audio/loopback_capture.hpp"

namespace talvoro {

// The answer of start_meeting_capture.
struct CaptureInfo {
  uint64_t generation = 0;
  platform::Json to_json() const;
};

using StartOutcome = std::expected<CaptureInfo, std::string>;

struct MeetingCapture {
  platform::Mutex mutex;
  // A running capture, a stopped one its watchdog has not taken out yet, or none.
  std::shared_ptr<audio::LoopbackCapture> slot PLATFORM_GUARDED_BY(mutex);
  // Captures installed since the process started; never goes back.
  uint64_t generation PLATFORM_GUARDED_BY(mutex) = 0;
  // The last capture was ended by the 8-hour limit and nobody has acknowledged it.
  bool expired PLATFORM_GUARDED_BY(mutex) = false;
  // The outcome of the start that is opening a device now; a start that comes
  // meanwhile waits for it instead of opening a second one. Invalid when none is.
  std::shared_future<StartOutcome> starting PLATFORM_GUARDED_BY(mutex);
};

// The clock and the audio device the captures of this process use.
using CaptureEnvironment = audio::CaptureDeps;

}  // namespace talvoro
