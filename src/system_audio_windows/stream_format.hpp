// The formats of a loopback session: which mix formats it accepts, and the
// float32 format it asks the audio engine for.
#pragma once

// windows.h first: the other Windows headers rely on its types.
#include <windows.h>

#include <mmreg.h>

#include <cstdint>
#include <expected>
#include <string>

namespace talvoro::audio::wasapi {

// What the session takes from the device's shared-mode mix format.
struct MixShape {
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  // The mix's own speaker positions (WAVE_FORMAT_EXTENSIBLE), 0 when it names
  // none or not one per channel.
  DWORD channel_mask = 0;
};

// Accepts WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT and WAVE_FORMAT_EXTENSIBLE with
// a cbSize of 22; anything else (or no format at all) fails with a description
// of what was found.
std::expected<MixShape, std::string> accept_mix_format(const WAVEFORMATEX* mix);

// (1 << channels) - 1 up to 18 channels, the speaker positions Windows defines;
// 0 (no positions) from 19 on.
DWORD channel_mask_for(std::uint32_t channels);

// 32-bit float samples in `shape`'s rate and channel count, as WAVE_FORMAT_EXTENSIBLE,
// with the mix's own speaker positions where it has them: a 7.1 mix is
// 0x63F (side speakers), not the lowest eight bits (0xFF, back and
// front-of-centre), which the engine's conversion would map elsewhere.
WAVEFORMATEXTENSIBLE float32_format(MixShape shape);

}  // namespace talvoro::audio::wasapi
