// One started loopback stream on the default render device, and the objects
// it came from.
#pragma once

// windows.h first: the other Windows headers rely on its types.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "src/system_audio/session.hpp"
#include "src/system_audio_windows/packet_drain.hpp"
#include "src/system_audio_windows/silent_render.hpp"

namespace talvoro::audio::wasapi {

// The COM objects of a session in the order they are created. Members are
// destroyed in reverse, so whatever is held is released capture client first,
// enumerator last, also when the set-up stops half-way.
struct SessionObjects {
  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator;
  Microsoft::WRL::ComPtr<IMMDevice> device;
  std::wstring endpoint_id;
  Microsoft::WRL::ComPtr<IAudioClient> audio_client;
  Microsoft::WRL::ComPtr<IAudioCaptureClient> capture_client;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
};

// The drain's view of an IAudioCaptureClient.
class CaptureClientPackets final : public PacketSource {
 public:
  explicit CaptureClientPackets(IAudioCaptureClient* client) : client_(client) {}
  ComResult next_packet_size(std::uint32_t& frames) override;
  ComResult get_buffer(CapturePacket& packet) override;
  ComResult release_buffer(std::uint32_t frames) override;

 private:
  IAudioCaptureClient* client_;  // owned by the session
};

class WasapiSession final : public AudioSession {
 public:
  // The longest gap in the device positions filled with zeros.
  static constexpr std::uint64_t MAX_GAP_SECONDS = 2;

  // `objects` hold a started stream; `silence` is the session's silent render
  // stream, or none; `note` takes the session's notes (gaps in the stream).
  WasapiSession(SessionObjects objects, SilentRenderStream silence,
                std::function<void(std::string_view)> note = {});
  ~WasapiSession() override;

  std::uint32_t channels() const override { return objects_.channels; }
  std::uint32_t rate() const override { return objects_.rate; }
  std::expected<void, std::string> drain(pcm::FrameSink& out) override;
  // Asks the session's own enumerator for the default render device and
  // compares endpoint IDs; the device is released right after.
  std::expected<bool, std::string> default_device_changed() override;
  void stop() override;

 private:
  void note_gaps();

  SessionObjects objects_;
  CaptureClientPackets packets_;
  SilentRenderStream silence_;
  std::function<void(std::string_view)> note_;
  GapFill gaps_;
};

}  // namespace talvoro::audio::wasapi
