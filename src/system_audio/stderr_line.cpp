#include "src/system_audio/stderr_line.hpp"

#include "platform/core/log.hpp"

namespace talvoro::audio {

void write_stderr_line(std::string_view text) {
  platform::log_line(text);
}

}  // namespace talvoro::audio
