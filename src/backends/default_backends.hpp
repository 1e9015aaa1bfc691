// The engine and audio device of this build; one definition each per platform,
// chosen by the build (src/CMakeLists.txt).
#pragma once

#include <memory>

#include "platform/core/backend.hpp"
#include "src/system_audio/session.hpp"

namespace talvoro {

std::shared_ptr<platform::Backend> default_platform_backend();
audio::BackendFactory default_audio_backend_factory();

}  // namespace talvoro
