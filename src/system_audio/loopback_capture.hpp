// One running capture of the computer's own audio output.
//
// `start` creates the shared state and the "talvoro-loopback" thread and waits up
// to 5 seconds for the first session's outcome: it succeeds once a stream has
// started and fails at once with the fixed error text when the first session
// fails. The thread then runs sessions until the capture is stopped, following
// default-device changes and retrying failures about once a second.
//
// Destroying the LoopbackCapture is its release: it stops the capture, waits for
// the thread to finish and frees the state. It returns at once when the thread is
// waiting (between polls or after a failure), otherwise after the backend call in
// progress (a drain, a device check, or a set-up, which a backend may cut short
// through its StopSignal). Never destroy it with the state mutex or
// MeetingCapture held.
//
// Readers (the page's polls) work on `shared()` directly; see shared_state.hpp
// for the protocol. All waits and measurements use the injected clock.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/thread.hpp"
#include "src/clock/clock.hpp"
#include "src/system_audio/session.hpp"
#include "src/system_audio/shared_state.hpp"

namespace talvoro::audio {

// Creates a named thread, as platform::Thread::spawn does; the error is the
// operating system's description of the failure.
using ThreadSpawner = std::function<std::expected<platform::Thread, std::string>(
    std::string name, std::function<void()> body)>;

struct CaptureDeps {
  // Every wait and measurement of the capture; null means steady_clock().
  std::shared_ptr<Clock> clock;
  // Makes the capture thread's backend, on that thread. Empty, or returning null,
  // makes every session fail (so `start` fails with the fixed error text).
  BackendFactory make_backend;
  // Empty means platform::Thread::spawn; tests put a failing one here.
  ThreadSpawner spawn_thread;
};

class LoopbackCapture {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // A capture whose first stream has started, or the text for the page:
  // the fixed error text when the first session failed, the time-out text after
  // 5 seconds without either, "会議の音声の録音を開始できませんでした。" when the
  // thread could not be created. On failure nothing is left running.
  static std::expected<std::unique_ptr<LoopbackCapture>, std::string> start(
      const CaptureDeps& deps);

  LoopbackCapture(Passkey, std::shared_ptr<Clock> clock, std::shared_ptr<Shared> shared,
                  platform::Thread thread, Clock::time_point started_at);
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;
  ~LoopbackCapture();

  bool is_stopped() const;
  // Stops the capture and records why, replacing any earlier reason.
  void stop_because(std::string reason);
  // Stops the capture; an earlier reason stays.
  void stop();

  // Since just after the thread was created. Takes no lock.
  Clock::duration age() const;
  // Since the page's last poll, or since `start` began if it never polled.
  Clock::duration idle_for() const;

  Shared& shared() const { return *shared_; }
  Clock& clock() const { return *clock_; }

 private:
  std::expected<void, std::string> wait_for_first_stream(Clock::time_point deadline);

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Shared> shared_;
  platform::Thread thread_;
  const Clock::time_point started_at_;
};

}  // namespace talvoro::audio
