#include "src/system_audio_linux/pulse_error.hpp"

#include <pulse/def.h>
#include <pulse/error.h>

namespace talvoro::audio::pulse {

std::string describe(ErrorCode code) {
  if (code == STOP_REQUESTED) return "録音の停止で中断";
  if (code == PA_OK) code = PA_ERR_UNKNOWN;
  // pa_strerror answers NULL for codes it does not know.
  const char* text = pa_strerror(code);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(code);
  return text;
}

std::string failure_text(std::string_view step, ErrorCode code) {
  std::string text(step);
  text += ": ";
  text += describe(code);
  return text;
}

}  // namespace talvoro::audio::pulse
