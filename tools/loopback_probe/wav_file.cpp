#include "tools/loopback_probe/wav_file.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace talvoro::probe {
namespace {

constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
// RIFF header, an 18-byte fmt chunk (non-PCM formats carry cbSize), a fact
// chunk with the sample count, and the data chunk's header.
constexpr std::size_t HEADER_BYTES = 12 + 8 + 18 + 8 + 4 + 8;

class LittleEndian {
 public:
  void bytes(const char* text) { out_.insert(out_.end(), text, text + 4); }
  void u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  const std::vector<char>& data() const { return out_; }

 private:
  std::vector<char> out_;
};

std::string io_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

WavFile::WavFile(std::unique_ptr<std::FILE, Close> file, std::string path, std::uint32_t rate)
    : file_(std::move(file)), path_(std::move(path)), rate_(rate) {}

std::expected<WavFile, std::string> WavFile::create(const std::string& path, std::uint32_t rate) {
  std::unique_ptr<std::FILE, Close> file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::unexpected(io_error("書き込めない:", path));
  WavFile wav(std::move(file), path, rate);
  if (auto written = wav.write_header(); !written) return std::unexpected(written.error());
  return wav;
}

std::expected<void, std::string> WavFile::append(std::span<const float> samples) {
  if (samples.empty()) return {};
  // WAV data is little-endian; so is every machine this runs on.
  static_assert(std::endian::native == std::endian::little);
  if (std::fwrite(samples.data(), sizeof(float), samples.size(), file_.get()) != samples.size())
    return std::unexpected(io_error("書き込めない:", path_));
  samples_ += samples.size();
  return {};
}

std::expected<void, std::string> WavFile::finish() {
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0)
    return std::unexpected(io_error("書き込めない:", path_));
  if (auto written = write_header(); !written) return written;
  if (std::fclose(file_.release()) != 0) return std::unexpected(io_error("書き込めない:", path_));
  return {};
}

std::expected<void, std::string> WavFile::write_header() {
  // A RIFF file counts its size in 32 bits; longer recordings are cut there.
  const std::uint64_t max_samples =
      (std::numeric_limits<std::uint32_t>::max() - HEADER_BYTES) / sizeof(float);
  const auto samples = static_cast<std::uint32_t>(std::min(samples_, max_samples));
  const std::uint32_t data_bytes = samples * 4;
  LittleEndian h;
  h.bytes("RIFF");
  h.u32(static_cast<std::uint32_t>(HEADER_BYTES - 8 + data_bytes));
  h.bytes("WAVE");
  h.bytes("fmt ");
  h.u32(18);
  h.u16(WAVE_FORMAT_IEEE_FLOAT);
  h.u16(1);  // mono
  h.u32(rate_);
  h.u32(rate_ * 4);
  h.u16(4);   // block align
  h.u16(32);  // bits per sample
  h.u16(0);   // cbSize
  h.bytes("fact");
  h.u32(4);
  h.u32(samples);
  h.bytes("data");
  h.u32(data_bytes);
  const auto& bytes = h.data();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
    return std::unexpected(io_error("書き込めない:", path_));
  return {};
}

}  // namespace talvoro::probe
