#include "src/system_audio/capture_thread.hpp"

#include <exception>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "src/pcm/byte_queue.hpp"
#include "src/pcm/downmix.hpp"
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
    announce_stream_started();
    return poll(*session, channels, rate);
  }

  void announce_stream_started() {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.state.ready = true;
      shared_.state.error.reset();
    }
    shared_.changed.notify_all();
    // Bytes of a partial frame belong to the stream that ended.
    bytes_.clear();
    mono_.clear();
  }

  // Each pass takes the state mutex twice: once to push the pass's samples and
  // once for the pause, which also tells whether a stop came meanwhile.
  Outcome poll(AudioSession& session, uint32_t channels, uint32_t rate) {
    auto last_check = clock_.now();
    for (bool stopped = is_stopped(); !stopped; stopped = wait_unless_stopped(POLL_PERIOD)) {
      auto drained = session.drain(bytes_);
      // On a failed drain the packets before the failing one are still good
      // audio: deliver them before the session ends.
      pcm::downmix_f32le(bytes_, channels, mono_);
      push(rate);
      if (!drained) return drained;
      if (clock_.now() - last_check >= DEVICE_CHECK_PERIOD) {
        last_check = clock_.now();
        auto changed = session.default_device_changed();
        if (!changed) return std::unexpected(std::move(changed.error()));
        if (*changed) {
          session.stop();
          return {};
        }
      }
    }
    session.stop();
    return {};
  }

  void push(uint32_t rate) {
    if (mono_.empty()) return;
    {
      std::lock_guard lock(shared_.mutex);
      shared_.state.queue.push(rate, mono_);
    }
    mono_.clear();
    shared_.changed.notify_all();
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
  // Kept across polls and sessions so that steady polling does not allocate.
  pcm::ByteQueue bytes_;
  pcm::MonoSamples mono_;
};

}  // namespace

void capture_thread(const std::shared_ptr<Shared>& shared, Clock& clock,
                    const BackendFactory& make_backend) {
  CaptureLoop(shared, clock, make_backend).run();
}

}  // namespace talvoro::audio
