// A scripted audio backend for tests of anything built on LoopbackCapture.
//
//   audio::FakeAudio fake;
//   fake.set_pattern({0.5f, -0.5f}, 480);        // every drain: 480 frames of (0.5, -0.5)
//   auto capture = LoopbackCapture::start({clock, fake.factory()});
//   fake.wait_for([](auto& c) { return c.drains >= 3; });
//
// The test thread scripts the fake while the capture thread uses it; every
// member is thread-safe. A script change applies from the next backend call on.
// Sessions open with the current format (2 channels at 48 kHz unless set).
//
// Ordering the capture thread guarantees, useful for waiting: the samples of a
// drain are pushed before the next drain starts, so `drains >= n + 1` means the
// first n drains' audio is in the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/clock/clock.hpp"
#include "src/system_audio/session.hpp"

namespace talvoro::audio {

struct FakeFormat {
  uint32_t channels = 2;
  uint32_t rate = 48000;
};

// What the backend has seen so far.
struct FakeCounts {
  int backends_made = 0;
  int open_attempts = 0;    // calls of open_default, failed or not
  int sessions_opened = 0;  // successful opens
  int sessions_alive = 0;   // opened and not yet destroyed
  int drains = 0;           // calls of drain, over all sessions
  int device_checks = 0;    // calls of default_device_changed
  int stops = 0;            // calls of AudioSession::stop
  uint64_t frames_delivered = 0;
  std::string backend_thread;  // platform name of the thread that made the last backend
};

class FakeAudio {
 public:
  static constexpr int ALWAYS = -1;

  FakeAudio();
  ~FakeAudio();
  FakeAudio(const FakeAudio&) = delete;
  FakeAudio& operator=(const FakeAudio&) = delete;

  // The factory for CaptureDeps::make_backend. It keeps the script alive, so
  // a capture may outlive this object.
  BackendFactory factory() const;

  // Format of the sessions opened from now on.
  void set_format(FakeFormat format);

  // Every drain delivers `frames_per_drain` frames taken cyclically from
  // `interleaved`, a run of whole frames in the session's channel layout
  // (any trailing partial frame is ignored). Empty: drains deliver nothing.
  void set_pattern(std::vector<float> interleaved, std::size_t frames_per_drain);
  // Deliver zeros instead of the pattern, as for packets marked silent.
  void set_silent(bool silent);
  // Raw bytes the next drain appends once, before its frames (they may end in
  // a partial frame).
  void queue_bytes(std::vector<std::byte> bytes);

  // The next `times` opens fail with `text` (ALWAYS: until clear_open_failure).
  void fail_open(std::string text, int times = 1);
  void clear_open_failure();
  // The next drain delivers its frames (the packets before the failing one),
  // then fails with `text`, taking back the bytes of the failing packet.
  void fail_next_drain(std::string text);
  // The next device check fails with `text`.
  void fail_next_device_check(std::string text);

  // While set, open_default blocks: it returns once this is cleared (then opens
  // as scripted) or, failing, once the capture is being stopped or released.
  void hang_open(bool hang);

  // The default device changes: running sessions report it at their next device
  // check, and sessions opened from now on have `next` as their format.
  void switch_device(FakeFormat next);

  FakeCounts counts() const;
  // Waits (real time, up to `timeout`) until `done` holds for the counts.
  bool wait_for(const std::function<bool(const FakeCounts&)>& done,
                Clock::duration timeout = std::chrono::seconds(10)) const;

  struct Script;  // shared with the backends and sessions it made

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace talvoro::audio
