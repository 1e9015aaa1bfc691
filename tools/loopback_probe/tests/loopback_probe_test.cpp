// The loopback probe as a user runs it, against a private PulseAudio daemon: a
// tone played into the null sink must come back in the WAV file, and without a
// sound server the probe must give up at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "src/system_audio_linux/tests/pulse_daemon.hpp"
#include "src/system_audio_linux/tests/signal_analysis.hpp"
#include "src/system_audio_linux/tests/subprocess.hpp"

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// clang-format off
const std::string FIXED_ERROR =
    "PC の音声を取り込めません。スピーカーやヘッドホンなどの出力デバイスが有効になっているか確認してください。";
// clang-format on

std::string probe_path() {
  const char* path = std::getenv("LOOPBACK_PROBE");
  return path ? path : "";
}

struct Wav {
  uint16_t format = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<float> samples;
};

template <typename T>
T read_le(const std::string& bytes, std::size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Walks the RIFF chunks; fails the test on anything malformed.
Wav parse_wav(const std::string& bytes) {
  Wav wav;
  EXPECT_GE(bytes.size(), 12u);
  if (bytes.size() < 12) return wav;
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  EXPECT_EQ(read_le<uint32_t>(bytes, 4), bytes.size() - 8);
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = read_le<uint32_t>(bytes, at + 4);
    const std::size_t body = at + 8;
    EXPECT_LE(body + size, bytes.size()) << id;
    if (body + size > bytes.size()) break;
    if (id == "fmt ") {
      wav.format = read_le<uint16_t>(bytes, body);
      wav.channels = read_le<uint16_t>(bytes, body + 2);
      wav.rate = read_le<uint32_t>(bytes, body + 4);
      wav.bits = read_le<uint16_t>(bytes, body + 14);
    } else if (id == "data") {
      wav.samples.resize(size / 4);
      std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 4);
    }
    at = body + size + (size & 1);
  }
  return wav;
}

TEST(LoopbackProbe, RecordsAToneIntoAMonoFloatWav) {
  ASSERT_FALSE(probe_path().empty());
  const auto installed = testing::require_programs({"pulseaudio", "pactl", "pacat"});
  ASSERT_TRUE(installed) << installed.error();
  auto daemon = testing::PulseDaemon::start();
  ASSERT_TRUE(daemon) << daemon.error();
  auto tone = (*daemon)->play_sines({440, 440}, 48000, "speakers", 12, 0.5);
  ASSERT_TRUE(tone) << tone.error();
  // The tone plays before the probe listens, so all it records is the tone.
  std::this_thread::sleep_for(500ms);

  constexpr double SECONDS = 4;
  const fs::path wav_path = (*daemon)->dir() / "probe.wav";
  const auto run =
      testing::run_tool({probe_path(), "--seconds", "4", "--output", wav_path.string()}, 15s);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("レート: 48000 Hz"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("デバイスのチャンネル数: 2"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("録音中"), std::string::npos) << run.output;

  const Wav wav = parse_wav(testing::read_file(wav_path.string()));
  EXPECT_EQ(wav.format, 3);  // IEEE float
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.rate, 48000u);
  EXPECT_EQ(wav.bits, 32);
  EXPECT_NEAR(static_cast<double>(wav.samples.size()), SECONDS * 48000, SECONDS * 480)
      << run.output;
  ASSERT_GT(wav.samples.size(), 48000u);
  // Past the first half second, which may still hold the stream's start.
  const std::span<const float> steady(wav.samples.data() + 24000, wav.samples.size() - 24000);
  EXPECT_NEAR(testing::crossing_frequency(steady, 48000), 440, 2);
  EXPECT_NEAR(testing::rms(steady), 0.5 / std::sqrt(2.0), 0.05);
}

TEST(LoopbackProbe, WithoutASoundServerFailsAtOnce) {
  ASSERT_FALSE(probe_path().empty());
  // Points this process (and so the probe) at an empty private runtime directory.
  auto environment = testing::PrivateAudioEnvironment::create();
  ASSERT_TRUE(environment) << environment.error();
  const fs::path wav_path = (*environment)->dir() / "probe.wav";
  const auto begin = std::chrono::steady_clock::now();
  const auto run =
      testing::run_tool({probe_path(), "--seconds", "5", "--output", wav_path.string()}, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find(FIXED_ERROR), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[talvoro] loopback: "), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(wav_path));
}

TEST(LoopbackProbe, RefusesBadArguments) {
  ASSERT_FALSE(probe_path().empty());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--seconds"}, {"--seconds", "0"}, {"--seconds", "x"}, {"--frobnicate", "1"}}) {
    std::vector<std::string> argv = {probe_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(testing::run_tool(argv).exit_code, 64) << args[0];
  }
}

}  // namespace
}  // namespace talvoro::audio
