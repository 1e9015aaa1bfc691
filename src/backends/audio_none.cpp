// A build without a system audio backend: every capture session fails, so the
// page sees the "no output device" text.
#include "src/backends/default_backends.hpp"

namespace talvoro {
namespace {

class NoAudio final : public audio::AudioBackend {
 public:
  std::expected<std::unique_ptr<audio::AudioSession>, std::string> open_default() override {
    return std::unexpected(
        std::string("既定の出力デバイスが無い: this build has no audio backend"));
  }
};

}  // namespace

audio::BackendFactory default_audio_backend_factory() {
  return [] { return std::unique_ptr<audio::AudioBackend>(std::make_unique<NoAudio>()); };
}

}  // namespace talvoro
