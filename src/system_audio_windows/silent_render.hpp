// A shared-mode render stream that plays nothing but silence.
//
// While nothing plays, the audio engine delivers no loopback packets at all, so
// a recording would lose the silent stretches and everything after them would
// drift against the meeting's real time. A started render stream on the same
// device keeps the engine running: silence then arrives as packets of zeros.
// The stream is filled with silence once before it starts; when that runs out
// the engine keeps rendering silence for it, which is all it is for.
#pragma once

// windows.h first: the other Windows headers rely on its types.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <expected>
#include <string>

namespace talvoro::audio::wasapi {

class SilentRenderStream {
 public:
  SilentRenderStream() = default;  // none: the session goes on without it
  SilentRenderStream(SilentRenderStream&&) noexcept = default;
  SilentRenderStream& operator=(SilentRenderStream&&) noexcept;
  ~SilentRenderStream();

  // Opens and starts the stream on `device` in the device's own mix format,
  // which shared mode always accepts as it is. The error names the failing call
  // and its HRESULT.
  static std::expected<SilentRenderStream, std::string> open(IMMDevice& device);

  // Stops the stream (a failure is ignored) and releases its objects, render
  // client first. Nothing when there is none.
  void close();

 private:
  Microsoft::WRL::ComPtr<IAudioClient> audio_client_;
  Microsoft::WRL::ComPtr<IAudioRenderClient> render_client_;
  bool started_ = false;
};

}  // namespace talvoro::audio::wasapi
