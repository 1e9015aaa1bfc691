#include "src/backends/default_backends.hpp"
#include "src/system_audio_linux/pulse_backend.hpp"

namespace talvoro {

audio::BackendFactory default_audio_backend_factory() {
  return audio::make_pulse_backend;
}

}  // namespace talvoro
