#include "src/system_audio/testing/fake_audio.hpp"

#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/thread.hpp"

namespace talvoro::audio {

using namespace std::chrono_literals;

struct FakeAudio::Script {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // any script change or count change

  FakeFormat format;
  std::vector<std::byte> pattern;  // whole frames of `format` as f32 LE bytes
  std::vector<float> pattern_floats;
  std::size_t frames_per_drain = 0;
  std::size_t pattern_frame = 0;  // next frame of the pattern to deliver
  bool silent = false;
  std::vector<std::byte> queued;

  std::string open_failure;
  int open_failures_left = 0;
  std::optional<std::string> drain_failure;
  std::optional<std::string> device_check_failure;
  bool hang = false;
  uint64_t device = 0;  // bumped by switch_device

  FakeCounts counts;

  // Re-encodes the pattern for the current channel count.
  void encode_pattern() {
    const std::size_t channels = format.channels;
    const std::size_t whole = channels == 0 ? 0 : pattern_floats.size() / channels * channels;
    pattern.resize(whole * 4);
    for (std::size_t i = 0; i < whole; ++i) {
      auto bits = std::bit_cast<uint32_t>(pattern_floats[i]);
      if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
      std::memcpy(pattern.data() + 4 * i, &bits, 4);
    }
    pattern_frame = 0;
  }

  template <typename Change>
  void update(Change&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

namespace {

using Script = FakeAudio::Script;

class FakeSession final : public AudioSession {
 public:
  FakeSession(std::shared_ptr<Script> script, FakeFormat format, uint64_t device)
      : script_(std::move(script)), format_(format), device_(device) {}
  ~FakeSession() override {
    script_->update([&] { --script_->counts.sessions_alive; });
  }

  uint32_t channels() const override { return format_.channels; }
  uint32_t rate() const override { return format_.rate; }

  std::expected<void, std::string> drain(pcm::FrameSink& out) override {
    std::optional<std::string> failure;
    script_->update([&] {
      Script& s = *script_;
      ++s.counts.drains;
      out.append(s.queued);
      s.queued.clear();
      deliver_frames(s, out);
      failure = std::exchange(s.drain_failure, std::nullopt);
      if (failure) {
        // The failing packet: appended, then taken back, as the contract asks.
        out.mark();
        out.append_zeros(16);
        out.take_back();
      }
    });
    if (failure) return std::unexpected(std::move(*failure));
    return {};
  }

  std::expected<bool, std::string> default_device_changed() override {
    std::optional<std::string> failure;
    bool changed = false;
    script_->update([&] {
      ++script_->counts.device_checks;
      failure = std::exchange(script_->device_check_failure, std::nullopt);
      changed = script_->device != device_;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return changed;
  }

  void stop() override {
    script_->update([&] { ++script_->counts.stops; });
  }

 private:
  void deliver_frames(Script& s, pcm::FrameSink& out) const {
    const std::size_t frame_bytes = std::size_t{format_.channels} * 4;
    if (s.silent) {
      out.append_zeros(s.frames_per_drain * frame_bytes);
      s.counts.frames_delivered += s.frames_per_drain;
      return;
    }
    // The pattern was encoded for the script's format; a session of another
    // layout (opened before a switch) gets nothing rather than garbled frames.
    if (s.pattern.empty() || s.format.channels != format_.channels) return;
    const std::size_t pattern_frames = s.pattern.size() / frame_bytes;
    for (std::size_t left = s.frames_per_drain; left > 0;) {
      const std::size_t run = std::min(left, pattern_frames - s.pattern_frame);
      out.append(std::span(s.pattern).subspan(s.pattern_frame * frame_bytes, run * frame_bytes));
      s.pattern_frame = (s.pattern_frame + run) % pattern_frames;
      left -= run;
    }
    s.counts.frames_delivered += s.frames_per_drain;
  }

  std::shared_ptr<Script> script_;
  const FakeFormat format_;
  const uint64_t device_;
};

class FakeBackend final : public AudioBackend {
 public:
  explicit FakeBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {
    script_->update([&] {
      ++script_->counts.backends_made;
      script_->counts.backend_thread = platform::current_thread_name();
    });
  }

  void watch_stop(StopSignal signal) override { stop_ = std::move(signal); }

  std::expected<std::unique_ptr<AudioSession>, std::string> open_default() override {
    std::unique_lock lock(script_->mutex);
    ++script_->counts.open_attempts;
    script_->changed.notify_all();
    if (!wait_out_hang(lock)) {
      return std::unexpected(std::string("fake: set-up abandoned, the capture is stopping"));
    }
    Script& s = *script_;
    if (s.open_failures_left != 0) {
      if (s.open_failures_left > 0) --s.open_failures_left;
      return std::unexpected(s.open_failure);
    }
    ++s.counts.sessions_opened;
    ++s.counts.sessions_alive;
    s.changed.notify_all();
    return std::make_unique<FakeSession>(script_, s.format, s.device);
  }

 private:
  // False when the capture stopped while the open was hanging. Looks at the stop
  // signal between short waits, since nothing notifies the script when it flips.
  bool wait_out_hang(std::unique_lock<std::mutex>& lock) {
    Clock& real = *steady_clock();
    while (script_->hang) {
      lock.unlock();
      const bool stopping = stop_.stop_requested();
      lock.lock();
      if (stopping) return false;
      real.wait_until(script_->changed, lock, real.now() + 2ms);
    }
    return true;
  }

  std::shared_ptr<Script> script_;
  StopSignal stop_;
};

}  // namespace

FakeAudio::FakeAudio() : script_(std::make_shared<Script>()) {}

FakeAudio::~FakeAudio() {
  hang_open(false);
}

BackendFactory FakeAudio::factory() const {
  return [script = script_]() -> std::unique_ptr<AudioBackend> {
    return std::make_unique<FakeBackend>(script);
  };
}

void FakeAudio::set_format(FakeFormat format) {
  script_->update([&] {
    script_->format = format;
    script_->encode_pattern();
  });
}

void FakeAudio::set_pattern(std::vector<float> interleaved, std::size_t frames_per_drain) {
  script_->update([&] {
    script_->pattern_floats = std::move(interleaved);
    script_->frames_per_drain = frames_per_drain;
    script_->encode_pattern();
  });
}

void FakeAudio::set_silent(bool silent) {
  script_->update([&] { script_->silent = silent; });
}

void FakeAudio::queue_bytes(std::vector<std::byte> bytes) {
  script_->update(
      [&] { script_->queued.insert(script_->queued.end(), bytes.begin(), bytes.end()); });
}

void FakeAudio::fail_open(std::string text, int times) {
  script_->update([&] {
    script_->open_failure = std::move(text);
    script_->open_failures_left = times;
  });
}

void FakeAudio::clear_open_failure() {
  script_->update([&] { script_->open_failures_left = 0; });
}

void FakeAudio::fail_next_drain(std::string text) {
  script_->update([&] { script_->drain_failure = std::move(text); });
}

void FakeAudio::fail_next_device_check(std::string text) {
  script_->update([&] { script_->device_check_failure = std::move(text); });
}

void FakeAudio::hang_open(bool hang) {
  script_->update([&] { script_->hang = hang; });
}

void FakeAudio::switch_device(FakeFormat next) {
  script_->update([&] {
    ++script_->device;
    script_->format = next;
    script_->encode_pattern();
  });
}

FakeCounts FakeAudio::counts() const {
  std::lock_guard lock(script_->mutex);
  return script_->counts;
}

bool FakeAudio::wait_for(const std::function<bool(const FakeCounts&)>& done,
                         Clock::duration timeout) const {
  Clock& real = *steady_clock();
  const auto deadline = real.now() + timeout;
  std::unique_lock lock(script_->mutex);
  while (!done(script_->counts)) {
    if (!real.wait_until(script_->changed, lock, deadline) && !done(script_->counts)) return false;
  }
  return true;
}

}  // namespace talvoro::audio
