#include "src/system_audio_windows/wasapi_backend.hpp"

#include <audioclient.h>
#include <avrt.h>
#include <combaseapi.h>

#include <string>
#include <utility>

#include "src/system_audio/capture_messages.hpp"
#include "src/system_audio/stderr_line.hpp"
#include "src/system_audio_windows/endpoint_id.hpp"
#include "src/system_audio_windows/hresult_text.hpp"
#include "src/system_audio_windows/silent_render.hpp"
#include "src/system_audio_windows/stream_format.hpp"
#include "src/system_audio_windows/wasapi_messages.hpp"
#include "src/system_audio_windows/wasapi_session.hpp"

namespace talvoro::audio::wasapi {
namespace {

using Microsoft::WRL::ComPtr;
using Opened = std::expected<std::unique_ptr<AudioSession>, std::string>;

// Loopback of a render endpoint, converted by the engine to the requested format,
// with the engine's default resampler. Polled: no event callback.
constexpr DWORD LOOPBACK_FLAGS = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                 AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
static_assert(LOOPBACK_FLAGS == 0x88020000);
// 200 ms in units of 100 ns: about twenty 10 ms polls of audio.
constexpr REFERENCE_TIME BUFFER_DURATION = 2'000'000;

struct CoTaskMemFormatDeleter {
  void operator()(WAVEFORMATEX* format) const { CoTaskMemFree(format); }
};

std::unexpected<std::string> failed(std::string_view step, HRESULT hr) {
  return std::unexpected(failure_text(step, hr));
}

std::string initialize_step(const MixShape& shape) {
  std::string step(INITIALIZE_FAILED);
  step += " (" + std::to_string(shape.rate) + "Hz/" + std::to_string(shape.channels) + "ch)";
  return step;
}

void note_on_stderr(std::string_view text) {
  std::string line(LOG_PREFIX);
  line += text;
  write_stderr_line(line);
}

// "Audio" of the multimedia class scheduler: the capture thread gets the
// priority of audio work while it is registered ("Multimedia Class Scheduler
// Service", AvSetMmThreadCharacteristicsW).
std::expected<HANDLE, DWORD> join_system_audio_class() {
  DWORD task_index = 0;
  HANDLE task = AvSetMmThreadCharacteristicsW(L"Audio", &task_index);
  if (task == nullptr) return std::unexpected(GetLastError());
  return task;
}

void leave_system_audio_class(HANDLE task) {
  AvRevertMmThreadCharacteristics(task);
}

class WasapiBackend final : public AudioBackend {
 public:
  explicit WasapiBackend(WasapiDeps deps) : deps_(std::move(deps)) {
    if (!deps_.make_enumerator) deps_.make_enumerator = create_system_enumerator;
    if (!deps_.note) deps_.note = note_on_stderr;
    if (!deps_.join_audio_class) deps_.join_audio_class = join_system_audio_class;
    if (!deps_.leave_audio_class) deps_.leave_audio_class = leave_system_audio_class;
    // A failure here makes the first COM call of each session fail, which is
    // reported like any other; the apartment is only left if it was entered.
    apartment_entered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (auto task = deps_.join_audio_class()) {
      audio_task_ = *task;
    } else {
      deps_.note(std::string(MMCSS_FAILED) + ": " +
                 describe_hresult(HRESULT_FROM_WIN32(task.error())));
    }
  }
  ~WasapiBackend() override {
    if (audio_task_) deps_.leave_audio_class(audio_task_);
    if (apartment_entered_) CoUninitialize();
  }
  WasapiBackend(const WasapiBackend&) = delete;
  WasapiBackend& operator=(const WasapiBackend&) = delete;

  Opened open_default() override {
    SessionObjects objects;
    if (auto made = deps_.make_enumerator(); made && *made) {
      objects.enumerator = std::move(*made);
    } else {
      return failed(ENUMERATOR_FAILED, made ? E_POINTER : made.error());
    }
    HRESULT hr = objects.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &objects.device);
    if (FAILED(hr)) return failed(NO_DEFAULT_DEVICE, hr);
    auto id = read_endpoint_id(*objects.device.Get());
    if (!id) return failed(DEVICE_ID_FAILED, id.error());
    objects.endpoint_id = std::move(*id);
    hr = objects.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(objects.audio_client.GetAddressOf()));
    if (FAILED(hr)) return failed(AUDIO_CLIENT_FAILED, hr);

    auto shape = read_mix_shape(*objects.audio_client.Get());
    if (!shape) return std::unexpected(std::move(shape.error()));
    objects.channels = shape->channels;
    objects.rate = shape->rate;
    const WAVEFORMATEXTENSIBLE format = float32_format(*shape);
    hr = objects.audio_client->Initialize(AUDCLNT_SHAREMODE_SHARED, LOOPBACK_FLAGS, BUFFER_DURATION,
                                          0, &format.Format, nullptr);
    if (FAILED(hr)) return failed(initialize_step(*shape), hr);
    hr = objects.audio_client->GetService(
        __uuidof(IAudioCaptureClient),
        reinterpret_cast<void**>(objects.capture_client.GetAddressOf()));
    if (FAILED(hr)) return failed(CAPTURE_CLIENT_FAILED, hr);
    hr = objects.audio_client->Start();
    if (FAILED(hr)) return failed(START_FAILED, hr);

    SilentRenderStream silence = open_silence(*objects.device.Get());
    return std::make_unique<WasapiSession>(std::move(objects), std::move(silence), deps_.note);
  }

 private:
  static std::expected<MixShape, std::string> read_mix_shape(IAudioClient& client) {
    WAVEFORMATEX* raw = nullptr;
    const HRESULT hr = client.GetMixFormat(&raw);
    std::unique_ptr<WAVEFORMATEX, CoTaskMemFormatDeleter> mix(raw);
    if (FAILED(hr)) return failed(MIX_FORMAT_FAILED, hr);
    auto shape = accept_mix_format(mix.get());
    if (!shape) {
      std::string text(MIX_FORMAT_FAILED);
      return std::unexpected(text + ": " + shape.error());
    }
    return *shape;
  }

  // Opened after the capture stream has started, so a failure here never costs
  // the capture itself.
  SilentRenderStream open_silence(IMMDevice& device) {
    auto opened = SilentRenderStream::open(device);
    if (opened) return std::move(*opened);
    if (!silence_failure_noted_) {
      silence_failure_noted_ = true;
      std::string text(SILENT_RENDER_FAILED);
      deps_.note(text + ": " + opened.error());
    }
    return {};
  }

  WasapiDeps deps_;
  bool apartment_entered_ = false;
  HANDLE audio_task_ = nullptr;
  bool silence_failure_noted_ = false;
};

}  // namespace

std::expected<ComPtr<IMMDeviceEnumerator>, HRESULT> create_system_enumerator() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(enumerator.GetAddressOf()));
  if (FAILED(hr)) return std::unexpected(hr);
  return enumerator;
}

std::unique_ptr<AudioBackend> make_wasapi_backend(WasapiDeps deps) {
  return std::make_unique<WasapiBackend>(std::move(deps));
}

}  // namespace talvoro::audio::wasapi
