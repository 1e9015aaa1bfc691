// loopback_probe: records what the computer plays, the way the shell captures
// it, and says whether audio arrived.
//
//   loopback_probe [--seconds N] [--output FILE]
//
// Records the default output device through the same LoopbackCapture and
// backend as the shell (WASAPI loopback on Windows, the PulseAudio monitor of
// the default sink on Linux) for N seconds from the first audio (default 10;
// it gives up after N seconds, at least 5, without any), writes what arrived to
// FILE (default loopback_probe.wav) as mono 32-bit float at the device's rate,
// and prints the device's rate and channel count, how long the first audio took,
// a progress line each second, device changes and errors as they happen, and a
// summary: the samples received against the time elapsed since the first audio
// (a shortfall means audio went missing on the way), and the level (RMS, peak).
//
// Exit status: 0 sound arrived; 1 the capture ran but no samples arrived;
// 2 the capture could not start; 3 only digital silence arrived; 64 bad usage.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/clock/clock.hpp"
#include "src/system_audio/loopback_capture.hpp"
#include "tools/loopback_probe/level.hpp"
#include "tools/loopback_probe/watched_backend.hpp"
#include "tools/loopback_probe/wav_file.hpp"

#ifdef _WIN32
#include "src/system_audio_windows/wasapi_backend.hpp"
#else
#include "src/system_audio_linux/pulse_backend.hpp"
#endif

namespace talvoro::probe {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr int EXIT_SOUND = 0;
constexpr int EXIT_NOTHING = 1;
constexpr int EXIT_NOT_STARTED = 2;
constexpr int EXIT_SILENCE = 3;
constexpr int EXIT_USAGE = 64;

constexpr auto READ_PERIOD = 50ms;

struct Options {
  double seconds = 10;
  std::string output = "loopback_probe.wav";
};

audio::BackendFactory system_backend() {
#ifdef _WIN32
  return [] { return audio::wasapi::make_wasapi_backend(); };
#else
  return audio::make_pulse_backend;
#endif
}

void usage(std::FILE* to) {
  std::fputs(
      "使い方: loopback_probe [--seconds N] [--output FILE]\n"
      "既定の出力デバイスで鳴っている音を、最初の音声から N 秒 (既定 10) 録音し、FILE (既定\n"
      "loopback_probe.wav) にモノラル 32 ビット浮動小数点の WAV で書き出します。\n"
      "終了コード: 0 音が届いた / 1 何も届かなかった / 2 録音を始められなかった /\n"
      "3 無音だけが届いた / 64 使い方の誤り\n",
      to);
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(EXIT_SOUND);
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--seconds") {
      char* end = nullptr;
      options.seconds = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(options.seconds > 0) || options.seconds > 86400)
        return std::nullopt;
    } else if (arg == "--output") {
      options.output = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// What the page would read: every queued sample, decoded from the chunk.
struct Taken {
  std::uint32_t rate = 0;
  std::vector<float> samples;
  std::optional<std::string> error;
};

Taken take(audio::LoopbackCapture& capture) {
  Taken taken;
  std::vector<std::uint8_t> chunk;
  {
    auto& shared = capture.shared();
    std::lock_guard lock(shared.mutex);
    shared.state.last_read = capture.clock().now();
    taken.error = shared.state.error;
    if (shared.state.queue.len() > 0) chunk = shared.state.queue.take_encoded();
    taken.rate = shared.state.queue.sample_rate();
  }
  if (chunk.size() > 4) {
    taken.samples.resize((chunk.size() - 4) / 4);
    std::memcpy(taken.samples.data(), chunk.data() + 4, taken.samples.size() * 4);
  }
  return taken;
}

class Recording {
 public:
  Recording(const Options& options, std::shared_ptr<SessionEvents> events)
      : options_(options), events_(std::move(events)) {}

  // The N seconds are counted from the first audio, so that a stream that takes
  // a while to deliver its first packet is reported as such (the wait before it)
  // rather than as audio lost along the way. Gives up after N seconds, or 5 if
  // that is longer, without any audio.
  int run(audio::LoopbackCapture& capture) {
    const auto started = std::chrono::steady_clock::now();
    const auto give_up = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       Seconds(std::max(options_.seconds, 5.0)));
    auto next_progress = started + 1s;
    while (true) {
      report_events();
      const std::uint64_t before = received_;
      if (!absorb(take(capture))) return EXIT_NOT_STARTED;
      const auto now = std::chrono::steady_clock::now();
      if (!first_audio_ && received_ > before) {
        // The samples of this first take arrived over the time they span.
        first_audio_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 Seconds(static_cast<double>(received_) / rate_));
        wait_for_first_ = Seconds(*first_audio_ - started).count();
        std::printf("最初の音声まで %.2f s\n", std::max(0.0, wait_for_first_));
      }
      if (first_audio_) elapsed_ = Seconds(now - *first_audio_).count();
      if (now >= next_progress) {
        progress(Seconds(now - started).count());
        next_progress += 1s;
      }
      if (first_audio_ ? elapsed_ >= options_.seconds : now >= give_up) break;
      std::this_thread::sleep_for(READ_PERIOD);
    }
    report_events();
    return finish();
  }

 private:
  void report_events() {
    for (const SessionEvent& event : events_->take()) {
      if (event.kind == SessionEvent::Kind::DeviceChanged) {
        std::printf("既定の出力デバイスが変わった\n");
        ++device_changes_;
        continue;
      }
      std::printf("%s: %u Hz, %u ch\n", opened_ ? "出力デバイスを開き直した" : "出力デバイス",
                  event.rate, event.channels);
      if (!opened_) channels_ = event.channels;
      opened_ = true;
    }
    std::fflush(stdout);
  }

  // False when the WAV file cannot be written.
  bool absorb(Taken taken) {
    if (taken.error != error_) {
      if (taken.error)
        std::printf("エラー: %s\n", taken.error->c_str());
      else
        std::printf("取り込みが戻った\n");
      if (taken.error) ++errors_;
      error_ = taken.error;
    }
    if (taken.samples.empty()) return true;
    if (!wav_) {
      rate_ = taken.rate;
      auto created = WavFile::create(options_.output, rate_);
      if (!created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return false;
      }
      wav_.emplace(std::move(*created));
    }
    received_ += taken.samples.size();
    // One WAV has one rate: audio from a device at another rate is counted,
    // not written, since it would play at the wrong speed.
    if (taken.rate != rate_) {
      other_rate_ += taken.samples.size();
      return true;
    }
    level_.add(taken.samples);
    second_.add(taken.samples);
    // The file holds the N seconds asked for: the last read may bring a little
    // more (a slow machine polls late), which is counted above but not written.
    const auto wanted = static_cast<std::uint64_t>(std::llround(options_.seconds * rate_));
    const std::uint64_t room = wanted > written_ ? wanted - written_ : 0;
    if (taken.samples.size() > room) taken.samples.resize(room);
    written_ += taken.samples.size();
    if (taken.samples.empty()) return true;
    if (auto written = wav_->append(taken.samples); !written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return false;
    }
    return true;
  }

  void progress(double since_start) {
    if (!first_audio_) {
      std::printf("待機中 %4.1f s  まだ音声が届かない\n", since_start);
      std::fflush(stdout);
      return;
    }
    std::printf("録音中 %4.1f / %g s  受信 %llu サンプル  RMS %s  ピーク %s\n", elapsed_,
                options_.seconds, static_cast<unsigned long long>(received_),
                Level::dbfs(second_.rms()).c_str(), Level::dbfs(second_.peak()).c_str());
    std::fflush(stdout);
    second_ = {};
  }

  int finish() {
    const double expected = elapsed_ * rate_;
    std::printf("レート: %u Hz\n", rate_);
    std::printf("デバイスのチャンネル数: %u\n", channels_);
    if (first_audio_) std::printf("最初の音声まで: %.2f s\n", std::max(0.0, wait_for_first_));
    std::printf("受信: %llu サンプル / 最初の音声から %.2f s (%.0f サンプル分, %.1f %%)\n",
                static_cast<unsigned long long>(received_), elapsed_, expected,
                expected > 0 ? 100.0 * static_cast<double>(received_) / expected : 0.0);
    if (other_rate_ > 0)
      std::printf("別のレートで届き、書き出さなかった: %llu サンプル\n",
                  static_cast<unsigned long long>(other_rate_));
    std::printf("レベル: RMS %s, ピーク %s\n", Level::dbfs(level_.rms()).c_str(),
                Level::dbfs(level_.peak()).c_str());
    std::printf("デバイスの切り替え: %d, エラー: %d\n", device_changes_, errors_);
    if (!wav_) {
      std::printf("音声は届かなかった\n");
      return EXIT_NOTHING;
    }
    if (auto finished = wav_->finish(); !finished) {
      std::fprintf(stderr, "%s\n", finished.error().c_str());
      return EXIT_NOT_STARTED;
    }
    std::printf("書き出し: %s\n", options_.output.c_str());
    return level_.silent() ? EXIT_SILENCE : EXIT_SOUND;
  }

  const Options options_;
  std::shared_ptr<SessionEvents> events_;
  std::optional<WavFile> wav_;
  std::optional<std::string> error_;
  Level level_;
  Level second_;
  std::uint32_t rate_ = 0;
  std::uint32_t channels_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t written_ = 0;  // samples in the WAV file
  std::uint64_t other_rate_ = 0;
  std::optional<std::chrono::steady_clock::time_point> first_audio_;
  double wait_for_first_ = 0;
  double elapsed_ = 0;  // since the first audio
  bool opened_ = false;
  int device_changes_ = 0;
  int errors_ = 0;
};

int probe(const Options& options) {
  auto events = std::make_shared<SessionEvents>();
  audio::CaptureDeps deps;
  deps.clock = steady_clock();
  deps.make_backend = watch_sessions(system_backend(), events);
  auto started = audio::LoopbackCapture::start(deps);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return EXIT_NOT_STARTED;
  }
  Recording recording(options, events);
  const int status = recording.run(**started);
  started->reset();
  return status;
}

}  // namespace
}  // namespace talvoro::probe

int main(int argc, char** argv) {
  auto options = talvoro::probe::parse(argc, argv);
  if (!options) {
    talvoro::probe::usage(stderr);
    return talvoro::probe::EXIT_USAGE;
  }
  return talvoro::probe::probe(*options);
}
