/*
 * Starts a shared-mode WASAPI render stream whose whole buffer has been queued once as silence,
 * and tears it down again. The stream is built step by step inside a local object, so an early
 * return on a failed call leaves the cleanup to the destructor. Destruction, move assignment and
 * explicit closing share one teardown, which calls Stop only when Start had succeeded.
 */
#include "src/system_audio_windows/silent_render.hpp"

#include <combaseapi.h>

#include <memory>
#include <utility>

#include "src/system_audio_windows/hresult_text.hpp"

namespace talvoro::audio::wasapi {
namespace {

// The capture stream's buffer length: 200 ms of silence queued up front.
constexpr REFERENCE_TIME BUFFER_DURATION = 2'000'000;

// GetMixFormat allocates its result with the COM task allocator, so it has to go back through
// CoTaskMemFree, not delete.
struct CoTaskMemFormatDeleter {
  void operator()(WAVEFORMATEX* format) const { CoTaskMemFree(format); }
};

std::unexpected<std::string> failed(std::string_view call, HRESULT hr) {
  std::string text(call);
  text += ": ";
  text += describe_hresult(hr);
  return std::unexpected(std::move(text));
}

}  // namespace

SilentRenderStream& SilentRenderStream::operator=(SilentRenderStream&& other) noexcept {
  // Without this test a self-move would close the very stream that is meant to be kept.
  if (this != &other) {
    // The old stream is stopped while its client is still held; overwriting the pointers alone
    // would release it without a Stop.
    close();
    audio_client_ = std::move(other.audio_client_);
    render_client_ = std::move(other.render_client_);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

SilentRenderStream::~SilentRenderStream() {
  close();
}

std::expected<SilentRenderStream, std::string> SilentRenderStream::open(IMMDevice& device) {
  SilentRenderStream stream;
  HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(stream.audio_client_.GetAddressOf()));
  if (FAILED(hr)) return failed("Activate", hr);
  WAVEFORMATEX* raw = nullptr;
  hr = stream.audio_client_->GetMixFormat(&raw);
  // Ownership is taken before hr is checked, so the format is freed on each return below.
  std::unique_ptr<WAVEFORMATEX, CoTaskMemFormatDeleter> mix(raw);
  if (FAILED(hr)) return failed("GetMixFormat", hr);
  if (!mix) return failed("GetMixFormat", E_POINTER);
  hr = stream.audio_client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, BUFFER_DURATION, 0, mix.get(),
                                        nullptr);
  if (FAILED(hr)) return failed("Initialize", hr);
  UINT32 frames = 0;
  hr = stream.audio_client_->GetBufferSize(&frames);
  if (FAILED(hr)) return failed("GetBufferSize", hr);
  hr = stream.audio_client_->GetService(
      __uuidof(IAudioRenderClient), reinterpret_cast<void**>(stream.render_client_.GetAddressOf()));
  if (FAILED(hr)) return failed("GetService", hr);
  BYTE* data = nullptr;
  // Asks for the entire buffer, which is free because nothing has been queued before Start.
  hr = stream.render_client_->GetBuffer(frames, &data);
  if (FAILED(hr)) return failed("GetBuffer", hr);
  // The silent flag makes the engine ignore the bytes: nothing is written.
  hr = stream.render_client_->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
  if (FAILED(hr)) return failed("ReleaseBuffer", hr);
  hr = stream.audio_client_->Start();
  if (FAILED(hr)) return failed("Start", hr);
  // Set only once Start has succeeded, so that an earlier failure does not lead to a Stop.
  stream.started_ = true;
  return stream;
}

void SilentRenderStream::close() {
  // The client pointer, not started_, tells whether there is a stream: the defaulted move
  // constructor empties the source's pointers but leaves its started_ as it was.
  if (!audio_client_) return;
  if (std::exchange(started_, false)) (void)audio_client_->Stop();
  render_client_.Reset();
  audio_client_.Reset();
}

}  // namespace talvoro::audio::wasapi
