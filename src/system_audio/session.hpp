// The device side of a loopback capture: what a platform's audio API must offer.
//
// A backend lives on the capture thread and opens one session at a time on the
// then-default output device. The capture thread (capture_thread.cpp) owns the
// session loop, the queue and every standard-error line; the failure texts in
// those lines are the backend's own words for what failed.
//
// Threading: the factory runs on the capture thread, the backend and all its
// sessions are used there alone, and the backend is destroyed there when the
// thread ends. A backend that needs per-thread set-up (entering a COM apartment)
// does it in its constructor and undoes it in its destructor.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "src/pcm/frame_sink.hpp"

namespace talvoro::audio {

// One open, started loopback stream on the default output device.
class AudioSession {
 public:
  virtual ~AudioSession() = default;

  // Interleaved channel count and sample rate of what `drain` delivers. A
  // session reporting 0 for either cannot deliver audio; the capture thread
  // treats it as a failed set-up.
  virtual uint32_t channels() const = 0;
  virtual uint32_t rate() const = 0;

  // Appends every frame the stream has ready to `out` as interleaved float32
  // little-endian bytes, zeros for packets the device marked silent. A packet
  // goes to `out` while it is still in the device's buffer, so the capture
  // thread's mixer reads it there. On failure the packets appended before the
  // failing one stay in `out` (the capture still delivers them) and the failing
  // packet's bytes are taken back (mark before it, take_back). The error text
  // names the failing step.
  virtual std::expected<void, std::string> drain(pcm::FrameSink& out) = 0;

  // Whether the system's default output is no longer the device this session
  // opened. Called about once a second.
  virtual std::expected<bool, std::string> default_device_changed() = 0;

  // Stops the stream when the session ends normally; a failure is ignored. A
  // session that fails is destroyed without it.
  virtual void stop() = 0;
};

// Whether the capture a backend serves has been stopped. A backend call that can
// block for long (a set-up waiting on a sound server) may poll it and give up,
// so that releasing the capture is not held up. Cheap to copy; safe to call from
// any thread.
class StopSignal {
 public:
  StopSignal() = default;  // never reports a stop
  explicit StopSignal(std::function<bool()> probe) : probe_(std::move(probe)) {}
  bool stop_requested() const { return probe_ && probe_(); }

 private:
  std::function<bool()> probe_;
};

// Opens sessions; created for one capture thread and used on it alone.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Opens and starts a loopback stream on the current default output device.
  // The error text names the failing step, e.g. "既定の出力デバイスが無い: ...".
  virtual std::expected<std::unique_ptr<AudioSession>, std::string> open_default() = 0;

  // Given once, right after the factory made the backend. Backends whose calls
  // always return promptly have no use for it.
  virtual void watch_stop(StopSignal signal) { (void)signal; }
};

// Makes the backend of one capture thread, on that thread. Returning null (or
// throwing) counts as a failed session; the thread asks again at its next try.
using BackendFactory = std::function<std::unique_ptr<AudioBackend>()>;

}  // namespace talvoro::audio
