#include "src/system_audio_windows/wasapi_session.hpp"

#include <string>
#include <utility>

#include "src/system_audio_windows/endpoint_id.hpp"
#include "src/system_audio_windows/hresult_text.hpp"
#include "src/system_audio_windows/wasapi_messages.hpp"

namespace talvoro::audio::wasapi {

ComResult CaptureClientPackets::next_packet_size(std::uint32_t& frames) {
  UINT32 waiting = 0;
  const HRESULT hr = client_->GetNextPacketSize(&waiting);
  frames = waiting;
  return hr;
}

ComResult CaptureClientPackets::get_buffer(CapturePacket& packet) {
  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  UINT64 device_position = 0;
  UINT64 counter_position = 0;
  const HRESULT hr =
      client_->GetBuffer(&data, &frames, &flags, &device_position, &counter_position);
  if (FAILED(hr)) return hr;
  packet.data = reinterpret_cast<const std::byte*>(data);
  packet.frames = frames;
  packet.silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
  packet.discontinuity = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
  packet.timestamp_error = (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0;
  packet.device_position = device_position;
  return hr;
}

ComResult CaptureClientPackets::release_buffer(std::uint32_t frames) {
  return client_->ReleaseBuffer(frames);
}

WasapiSession::WasapiSession(SessionObjects objects, SilentRenderStream silence,
                             std::function<void(std::string_view)> note)
    : objects_(std::move(objects)),
      packets_(objects_.capture_client.Get()),
      silence_(std::move(silence)),
      note_(std::move(note)) {
  gaps_.max_frames = std::uint64_t{objects_.rate} * MAX_GAP_SECONDS;
}

// The silent stream goes first: it is the last thing the session opened.
WasapiSession::~WasapiSession() {
  silence_.close();
}

std::expected<void, std::string> WasapiSession::drain(pcm::FrameSink& out) {
  const std::size_t frame_bytes = std::size_t{objects_.channels} * 4;
  auto drained = drain_packets(packets_, frame_bytes, out, &gaps_);
  note_gaps();
  if (drained) return {};
  const auto step =
      drained.error().step == DrainFailure::Step::PacketSize ? PACKET_SIZE_FAILED : READ_FAILED;
  return std::unexpected(failure_text(step, drained.error().code));
}

// One line per drain that met a gap or a discontinuity: the recording's
// timeline was kept (or could not be kept for all of it) and someone reading
// the log learns why the audio has a hole.
void WasapiSession::note_gaps() {
  if (!note_ || (gaps_.filled == 0 && gaps_.left_out == 0 && !gaps_.discontinuity)) return;
  const auto ms = [this](std::uint64_t frames) {
    return std::to_string(objects_.rate ? frames * 1000 / objects_.rate : 0) + " ms";
  };
  std::string text;
  if (gaps_.filled > 0) {
    text = std::string(GAP_FILLED) + " (" + ms(gaps_.filled) + ")";
    if (gaps_.left_out > 0)
      text += "、" + std::string(GAP_LEFT_OUT) + " (" + ms(gaps_.left_out) + ")";
  } else {
    text = std::string(DISCONTINUITY_SEEN);
  }
  note_(text);
}

std::expected<bool, std::string> WasapiSession::default_device_changed() {
  Microsoft::WRL::ComPtr<IMMDevice> current;
  HRESULT hr = objects_.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &current);
  if (FAILED(hr)) return std::unexpected(failure_text(DEVICE_CHECK_FAILED, hr));
  auto id = read_endpoint_id(*current.Get());
  if (!id) return std::unexpected(failure_text(DEVICE_CHECK_FAILED, id.error()));
  return *id != objects_.endpoint_id;
}

void WasapiSession::stop() {
  silence_.close();
  (void)objects_.audio_client->Stop();
}

}  // namespace talvoro::audio::wasapi
