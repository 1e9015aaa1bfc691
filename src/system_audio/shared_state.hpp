// The state one capture shares between its capture thread and its readers.
//
// Every field of State is read and written only with `Shared::mutex` held. Every
// change a waiter may be waiting for is announced with `changed.notify_all()`,
// always after the mutex has been released (new samples: see below).
//
// How a reader of audio (the page's poll) uses it, `clock` being the capture's:
//   1. std::unique_lock lock(shared.mutex);
//   2. shared.state.last_read = clock.now();  // on every poll, even one that then
//      fails: idle_for() measures from it
//   3. look, in this order: `stopped` (then stop_reason; queued samples are no
//      longer delivered), queue.len() (take_encoded() when enough is queued),
//      `error` (fail with it only while the queue is empty), the deadline;
//   4. to wait: { SampleWait wanting(shared.state, enough);
//      clock.wait_until(shared.changed, lock, deadline); } then back to 3.
//      It may return early or spuriously, and the clock may jump; always loop.
//   5. unlock before anything slow (handing the chunk over, releasing a capture).
// Pushes wake the waiters only for a reader that said how many samples it
// waits for (SampleWait), and only once that many are queued; every other
// change (ready, error, stopped) wakes them all. So the watchdog and a reader
// still short of its samples sleep through the 100 pushes a second.
// Never hold the mutex while releasing a LoopbackCapture or while taking a lock
// ordered before it (MeetingCapture). Writers other than the capture thread go
// through LoopbackCapture::stop / stop_because, which notify for you.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "src/clock/clock.hpp"
#include "src/pcm/pcm_queue.hpp"

namespace talvoro::audio {

struct State {
  // Mono samples waiting for the page; pushed by the capture thread, taken by reads.
  pcm::PcmQueue queue;
  // The fixed failure text, set after every failed session and cleared every
  // time a stream starts. Samples queued before a failure are still delivered.
  std::optional<std::string> error;
  // Why the capture was stopped, for the page's next read; the latest
  // stop_because wins.
  std::optional<std::string> stop_reason;
  // The page's last poll; initially the instant LoopbackCapture::start began.
  Clock::time_point last_read{};
  // Set once by stop_because, stop or the release; never cleared. The capture
  // thread ends soon after.
  bool stopped = false;
  // Set when the first stream has started; never cleared.
  bool ready = false;

  // Readers waiting for samples, and the fewest queued samples that end one of
  // their waits (while sample_waiters > 0; it may be lower than what the
  // remaining waiters want, which only wakes them early).
  std::size_t sample_waiters = 0;
  std::size_t samples_awaited = 0;

  // Whether the push that just happened is worth waking the waiters for.
  bool push_wakes_readers() const { return sample_waiters > 0 && queue.len() >= samples_awaited; }
};

// A reader's wait for `samples` queued samples, for as long as it lives; made
// and destroyed with the state mutex held, around one wait on `changed`.
class SampleWait {
 public:
  SampleWait(State& state, std::size_t samples) : state_(state) {
    state_.samples_awaited =
        state_.sample_waiters == 0 ? samples : std::min(state_.samples_awaited, samples);
    ++state_.sample_waiters;
  }
  ~SampleWait() { --state_.sample_waiters; }
  SampleWait(const SampleWait&) = delete;
  SampleWait& operator=(const SampleWait&) = delete;

 private:
  State& state_;
};

struct Shared {
  explicit Shared(Clock::time_point start_began) { state.last_read = start_began; }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  std::mutex mutex;
  std::condition_variable changed;
  State state;  // guarded by `mutex`
};

}  // namespace talvoro::audio
