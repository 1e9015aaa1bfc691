// The Linux session backend: records the PulseAudio monitor of the default sink.
#pragma once

#include <memory>

#include "src/system_audio/session.hpp"

namespace talvoro::audio {

// A backend whose sessions each connect to the user's PulseAudio server (or a
// PulseAudio-compatible one), look up the default sink by name and record its
// monitor source. Usable as a BackendFactory; every call happens on the capture
// thread, which also drives the connection (no thread of libpulse's own).
std::unique_ptr<AudioBackend> make_pulse_backend();

}  // namespace talvoro::audio
