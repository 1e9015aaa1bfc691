#include "src/backends/default_backends.hpp"
#include "src/system_audio_windows/wasapi_backend.hpp"

namespace talvoro {

audio::BackendFactory default_audio_backend_factory() {
  return [] { return audio::wasapi::make_wasapi_backend(); };
}

}  // namespace talvoro
