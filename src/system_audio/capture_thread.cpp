#include "src/system_audio/capture_thread.hpp"

#include <exception>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "src/pcm/mono_mixer.hpp"
#include "src/system_audio/capture_messages.hpp"
#include "src/system_audio/stderr_line.hpp"

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;

constexpr Clock::duration POLL_PERIOD = 10ms;
constexpr Clock::duration DEVICE_CHECK_PERIOD = 1s;
constexpr Clock::duration RETRY_PAUSE = 1s;

using Outcome = std::expected<void, std::string>;

StopSignal stop_signal_of(const std::shared_ptr<Shared>& shared) {
  return StopSignal([weak = std::weak_ptr<Shared>(shared)] {
    auto alive = weak.lock();
    if (!alive) return true;
    std::lock_guard lock(alive->mutex);
    return alive->state.stopped;
  });
}

class CaptureLoop {
 public:
  CaptureLoop(const std::shared_ptr<Shared>& shared, Clock& clock,
              const BackendFactory& make_backend)
      : shared_(*shared),
        clock_(clock),
        make_backend_(make_backend),
        stop_signal_(stop_signal_of(shared)) {}

  void run() {
    while (!is_stopped()) {
      Outcome outcome = guarded([this] { return run_session(); });
      if (!outcome) handle_failure(outcome.error());
    }
  }

 private:
  bool is_stopped() {
    std::lock_guard lock(shared_.mutex);
    return shared_.state.stopped;
  }

  // A backend that throws fails its session instead of ending the process.
  template <typename Body>
  static Outcome guarded(Body&& body) {
    try {
      return body();
    } catch (const std::exception& e) {
      return std::unexpected(std::string("想定外の例外: ") + e.what());
    } catch (...) {
      return std::unexpected(std::string("想定外の例外"));
    }
  }

  Outcome ensure_backend() {
    if (backend_) return {};
    if (make_backend_) backend_ = make_backend_();
    if (!backend_) return std::unexpected(std::string("音声バックエンドを用意できない"));
    backend_->watch_stop(stop_signal_);
    return {};
  }

  Outcome run_session() {
    if (auto ready = ensure_backend(); !ready) return ready;
    auto opened = backend_->open_default();
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::unique_ptr<AudioSession> session = std::move(*opened);
    if (!session) return std::unexpected(std::string("ストリームを開けない: 空のセッション"));
    const uint32_t channels = session->channels();
    const uint32_t rate = session->rate();
    // Such a stream would count as running while every sample it delivers is
    // thrown away; report it as the failure it is.
    if (channels == 0 || rate == 0) {
      return std::unexpected("ストリームの形式を使えない (" + std::to_string(rate) + "Hz/" +
                             std::to_string(channels) + "ch)");
    }
    channels_ = channels;
    announce_stream_started();
    return poll(*session, rate);
  }

  void announce_stream_started() {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.state.ready = true;
      shared_.state.error.reset();
    }
    shared_.changed.notify_all();
    // Bytes of a partial frame belong to the stream that ended.
    mixer_.reset(channels_);
  }

  // The drain mixes each packet into the mixer's samples as it reads it. A pass
  // takes the state mutex once: for the push and the pause after it, which also
  // tells whether a stop came meanwhile (the device check's passes, once a
  // second, take it for each).
  Outcome poll(AudioSession& session, uint32_t rate) {
    auto last_check = clock_.now();
    bool stopped = is_stopped();
    while (!stopped) {
      auto drained = session.drain(mixer_);
      if (!drained) {
        // The packets before the failing one are still good audio: deliver
        // them before the session ends.
        push(rate);
        return drained;
      }
      if (clock_.now() - last_check < DEVICE_CHECK_PERIOD) {
        stopped = push_then_pause(rate);
        continue;
      }
      push(rate);
      last_check = clock_.now();
      auto changed = session.default_device_changed();
      if (!changed) return std::unexpected(std::move(changed.error()));
      if (*changed) {
        session.stop();
        return {};
      }
      stopped = wait_unless_stopped(POLL_PERIOD);
    }
    session.stop();
    return {};
  }

  // With the state mutex held: queues the pass's samples; whether to wake the
  // waiters for them.
  bool push_locked(uint32_t rate) {
    if (mixer_.samples().empty()) return false;
    shared_.state.queue.push(rate, mixer_.samples());
    mixer_.clear_samples();
    return shared_.state.push_wakes_readers();
  }

  void push(uint32_t rate) {
    bool wake = false;
    {
      std::lock_guard lock(shared_.mutex);
      wake = push_locked(rate);
    }
    if (wake) shared_.changed.notify_all();
  }

  // The push and the pause under one lock; the lock is let go for the wake-up,
  // which comes after the mutex is released as everywhere else.
  bool push_then_pause(uint32_t rate) {
    std::unique_lock lock(shared_.mutex);
    if (push_locked(rate)) {
      lock.unlock();
      shared_.changed.notify_all();
      lock.lock();
    }
    return pause_locked(lock, POLL_PERIOD);
  }

  void handle_failure(const std::string& text) {
    std::string line(LOG_PREFIX);
    line += text;
    write_stderr_line(line);
    {
      std::lock_guard lock(shared_.mutex);
      shared_.state.error = std::string(CAPTURE_ERROR);
    }
    shared_.changed.notify_all();
    wait_unless_stopped(RETRY_PAUSE);
  }

  // The pause between polls and after a failure. A stop ends it at once, so a
  // release never waits for the clock; wake-ups that find no stop wait for the
  // rest of the period. The mutex is released while waiting. Returns whether
  // the capture has been stopped.
  bool wait_unless_stopped(Clock::duration period) {
    std::unique_lock lock(shared_.mutex);
    return pause_locked(lock, period);
  }

  bool pause_locked(std::unique_lock<std::mutex>& lock, Clock::duration period) {
    const auto deadline = clock_.now() + period;
    while (!shared_.state.stopped && clock_.now() < deadline) {
      clock_.wait_until(shared_.changed, lock, deadline);
    }
    return shared_.state.stopped;
  }

  Shared& shared_;
  Clock& clock_;
  const BackendFactory& make_backend_;
  StopSignal stop_signal_;
  std::unique_ptr<AudioBackend> backend_;
  uint32_t channels_ = 0;
  // Kept across polls and sessions so that steady polling does not allocate.
  pcm::MonoMixer mixer_;
};

}  // namespace

void capture_thread(const std::shared_ptr<Shared>& shared, Clock& clock,
                    const BackendFactory& make_backend) {
  CaptureLoop(shared, clock, make_backend).run();
}

}  // namespace talvoro::audio
