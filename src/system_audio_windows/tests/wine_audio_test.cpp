// The WASAPI backend on Wine's own audio stack. tests/wine_audio.sh runs the
// NoSoundServer cases with no PulseAudio server to be found, and the NullSink
// cases beside a private daemon with one null sink.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "src/system_audio/loopback_capture.hpp"
#include "src/system_audio_windows/silent_render.hpp"
#include "src/system_audio_windows/tests/stderr_capture.hpp"
#include "src/system_audio_windows/wasapi_backend.hpp"

namespace talvoro::audio::wasapi {
namespace {

using namespace std::chrono_literals;
using testing::StderrCapture;

// clang-format off
const std::string FIXED_ERROR =
    "PC の音声を取り込めません。スピーカーやヘッドホンなどの出力デバイスが有効になっているか確認してください。";
// clang-format on

CaptureDeps real_stack() {
  return {steady_clock(), [] { return make_wasapi_backend(); }, {}};
}

// The capture thread's line for a failed step: the step, then an HRESULT.
std::regex failure_line(const std::string& step) {
  return std::regex("(^|\n)\\[talvoro\\] loopback: " + step + ": 0x[0-9A-F]{8}[^\n]*\n");
}

TEST(NoSoundServer, StartFailsWithinASecondNamingTheMissingDevice) {
  StderrCapture err;
  const auto begin = std::chrono::steady_clock::now();
  auto started = LoopbackCapture::start(real_stack());
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), FIXED_ERROR);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(std::regex_search(err.text(), failure_line("既定の出力デバイスが無い")))
      << err.text();
}

// Wine 8 opens the render device, reads its mix format and initialises a
// loopback stream, but has no loopback capture client for a render endpoint.
TEST(NullSink, SetUpGoesAsFarAsWineAllows) {
  auto backend = make_wasapi_backend();
  auto opened = backend->open_default();
  if (opened) {
    // A Wine that can capture render endpoints: the null sink's shape.
    EXPECT_EQ((*opened)->channels(), 2u);
    EXPECT_EQ((*opened)->rate(), 48000u);
    (*opened)->stop();
    return;
  }
  EXPECT_TRUE(opened.error().starts_with("IAudioCaptureClient を取れない: 0x")) << opened.error();
}

TEST(NullSink, CaptureStartReportsTheFailingStep) {
  StderrCapture err;
  auto started = LoopbackCapture::start(real_stack());
  if (started) GTEST_SKIP() << "this Wine captures render endpoints";
  EXPECT_EQ(started.error(), FIXED_ERROR);
  EXPECT_TRUE(std::regex_search(err.text(), failure_line("IAudioCaptureClient を取れない")))
      << err.text();
}

// The silent render stream the sessions open, on a real render device.
TEST(NullSink, SilentRenderStreamOpensOnTheDefaultDevice) {
  const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_TRUE(SUCCEEDED(entered));
  {
    auto enumerator = create_system_enumerator();
    ASSERT_TRUE(enumerator.has_value());
    Microsoft::WRL::ComPtr<IMMDevice> device;
    ASSERT_EQ((*enumerator)->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
    auto silence = SilentRenderStream::open(*device.Get());
    ASSERT_TRUE(silence.has_value()) << silence.error();
    silence->close();
  }
  CoUninitialize();
}

}  // namespace
}  // namespace talvoro::audio::wasapi
