// Fake MMDevice and WASAPI objects for tests of the WASAPI backend.
//
//   FakeAudioSystem audio;
//   audio.set_default_device(L"speakers", {.channels = 2, .rate = 48000});
//   audio.queue_packet(FakePacket::of({0.5f, -0.5f}, 480));
//   audio.fail("Initialize", AUDCLNT_E_UNSUPPORTED_FORMAT);
//   auto backend = make_wasapi_backend({.make_enumerator = audio.enumerator_factory()});
//
// The objects implement the real interfaces (IMMDeviceEnumerator, IMMDevice,
// IAudioClient, IAudioCaptureClient, IAudioRenderClient) with reference counts,
// and every one of them reports its calls and its destruction to the system
// that made it. The test thread scripts and inspects the system while the
// capture thread calls the objects; every member is thread-safe.
//
// Names of calls, as scripted with `fail` and listed by `calls`:
//   CoCreateInstance (the enumerator factory), GetDefaultAudioEndpoint, GetId,
//   Activate, GetMixFormat, Initialize, GetService, Start, Stop,
//   GetNextPacketSize, GetBuffer, ReleaseBuffer
// for the capture side; the silent render stream's calls carry the prefix
// "render.": render.Activate (any activation of a device after its first),
// render.Initialize, render.GetBufferSize, render.GetService, render.GetBuffer,
// render.ReleaseBuffer, render.Start, render.Stop.
// The destruction of an object is listed as "free:" and its kind: enumerator,
// device, client, capture, render, render_client.
#pragma once

// windows.h first: the other Windows headers rely on its types.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/system_audio_windows/wasapi_backend.hpp"

namespace talvoro::audio::wasapi::testing {

inline constexpr int ALWAYS = -1;

struct FakeMixFormat {
  WORD tag = WAVE_FORMAT_EXTENSIBLE;
  WORD channels = 2;
  DWORD rate = 48000;
  WORD cb_size = 22;  // only used for WAVE_FORMAT_EXTENSIBLE; 0 for the others
  // The speaker positions a WAVE_FORMAT_EXTENSIBLE mix names: 7.1 is 0x63F,
  // 5.1 0x3F, 5.1 with side speakers 0x60F; 0 means the lowest `channels` bits.
  DWORD channel_mask = 0;
};

struct FakePacket {
  std::vector<float> samples;  // interleaved; `frames` x channels of them
  UINT32 frames = 0;
  DWORD flags = 0;
  // What GetNextPacketSize reports for it; frames unless set. A packet of 0
  // frames announced as more is what GetBuffer answers with AUDCLNT_S_BUFFER_EMPTY.
  UINT32 announced = 0;
  // GetBuffer's device position for it; unset, it follows on from the packet
  // before (a stream without gaps). A jump is what a stalled reader meets.
  std::optional<UINT64> device_position;

  // `frames` frames repeating `frame`.
  static FakePacket of(std::vector<float> frame, UINT32 frames, DWORD flags = 0);
};

// One IAudioClient::Initialize as the backend made it.
struct InitializeCall {
  std::string kind;  // "client" (the loopback stream) or "render"
  AUDCLNT_SHAREMODE share_mode{};
  DWORD flags = 0;
  REFERENCE_TIME buffer_duration = 0;
  REFERENCE_TIME periodicity = 0;
  WAVEFORMATEXTENSIBLE format{};  // the bytes passed, as far as cbSize says
  std::size_t format_bytes = 0;   // sizeof(WAVEFORMATEX) + cbSize
  bool null_session_guid = false;
};

class FakeAudioSystem {
 public:
  FakeAudioSystem();
  ~FakeAudioSystem();
  FakeAudioSystem(const FakeAudioSystem&) = delete;
  FakeAudioSystem& operator=(const FakeAudioSystem&) = delete;

  // Hands out a new fake enumerator per call, unless CoCreateInstance is
  // scripted to fail. Keeps the system alive.
  EnumeratorFactory enumerator_factory() const;

  // The default render device from now on: devices handed out later have this
  // endpoint ID and mix format.
  void set_default_device(std::wstring id, FakeMixFormat mix = {});

  // After `after` more calls named `call` that succeed, the next `times` fail
  // with `hr` (ALWAYS: until cleared).
  void fail(const std::string& call, HRESULT hr, int times = 1, int after = 0);
  void clear_failures();

  // Packets every capture client hands out, in order. A loopback stream has
  // packets only while something plays on the device: another program
  // (`set_playing`) or a started render stream of the backend's own (the
  // silent stream); otherwise GetNextPacketSize reports none.
  void queue_packet(FakePacket packet);
  void set_playing(bool playing);
  std::size_t packets_waiting() const;

  std::vector<std::string> calls() const;
  int count(std::string_view call) const;
  void clear_calls();
  std::vector<InitializeCall> initializations() const;
  // The frame counts passed to the capture client's ReleaseBuffer.
  std::vector<UINT32> released_frames() const;

  // Calls made on another thread than the first call's (the capture thread).
  std::vector<std::string> wrong_threads() const;

  int alive() const;    // fake objects not yet destroyed
  int created() const;  // fake objects ever made

  // Waits (real time) until `done` holds.
  bool wait_for(const std::function<bool(const FakeAudioSystem&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;  // shared with every object made

 private:
  std::shared_ptr<State> state_;
};

}  // namespace talvoro::audio::wasapi::testing
