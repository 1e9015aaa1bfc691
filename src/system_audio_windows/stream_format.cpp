/*
 * Checks the mix format a device reports, reduces it to channels, rate and speaker mask, and
 * builds the matching float32 format from that. A mask of 0 links the two steps: it stands for "no
 * usable positions" and makes the second step fall back to the lowest speaker bits.
 */
#include "src/system_audio_windows/stream_format.hpp"

#include <ks.h>
#include <ksmedia.h>

#include <bit>
#include <cstdio>

namespace talvoro::audio::wasapi {
namespace {

// The extension of WAVEFORMATEXTENSIBLE after its WAVEFORMATEX head.
constexpr WORD EXTENSIBLE_CB_SIZE = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
// The 40-byte extensible structure less its 18-byte head; a different structure packing would
// break the cbSize comparison below and stops the build here.
static_assert(EXTENSIBLE_CB_SIZE == 22);

// Bounds both the default masks and the check of a mix's own mask: 18 channels give 0x3FFFF.
constexpr std::uint32_t MAX_POSITIONED_CHANNELS = 18;

}  // namespace

std::expected<MixShape, std::string> accept_mix_format(const WAVEFORMATEX* mix) {
  if (mix == nullptr) return std::unexpected(std::string("形式が返されなかった"));
  const WORD tag = mix->wFormatTag;
  // For the extensible tag the cbSize test must pass before the cast further down, since it
  // vouches for the bytes after the WAVEFORMATEX head. For the two plain tags cbSize is ignored.
  const bool accepted = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT ||
                        (tag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize == EXTENSIBLE_CB_SIZE);
  if (!accepted) {
    char text[96];
    std::snprintf(text, sizeof text, "扱えない形式 (wFormatTag 0x%04X, cbSize %u)",
                  static_cast<unsigned>(tag), static_cast<unsigned>(mix->cbSize));
    return std::unexpected(std::string(text));
  }
  MixShape shape{mix->nChannels, mix->nSamplesPerSec, 0};
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    const DWORD mask = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix)->dwChannelMask;
    // One defined speaker position per channel, or the mask is not used.
    const bool defined = (mask & ~channel_mask_for(MAX_POSITIONED_CHANNELS)) == 0;
    // 0x63F has eight bits set, so it is kept for 8 channels and dropped for 6, where channel_mask
    // stays 0.
    if (defined &&
        static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(mask))) == shape.channels)
      shape.channel_mask = mask;
  }
  return shape;
}

DWORD channel_mask_for(std::uint32_t channels) {
  if (channels > MAX_POSITIONED_CHANNELS) return 0;
  // Sets one bit per channel from the lowest up: 0 channels give 0, 2 give 0x3, 6 give 0x3F.
  return static_cast<DWORD>((std::uint64_t{1} << channels) - 1);
}

WAVEFORMATEXTENSIBLE float32_format(MixShape shape) {
  constexpr WORD SAMPLE_BYTES = 4;
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = static_cast<WORD>(shape.channels);
  format.Format.nSamplesPerSec = shape.rate;
  // Bytes per frame times frames per second: 2 channels at 48,000 Hz make 8 x 48,000 = 384,000. It
  // has to agree with nBlockAlign below.
  format.Format.nAvgBytesPerSec = shape.channels * SAMPLE_BYTES * shape.rate;
  format.Format.nBlockAlign = static_cast<WORD>(shape.channels * SAMPLE_BYTES);
  format.Format.wBitsPerSample = 8 * SAMPLE_BYTES;
  format.Format.cbSize = EXTENSIBLE_CB_SIZE;
  format.Samples.wValidBitsPerSample = 8 * SAMPLE_BYTES;
  format.dwChannelMask = shape.channel_mask ? shape.channel_mask : channel_mask_for(shape.channels);
  format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  return format;
}

}  // namespace talvoro::audio::wasapi
