// A mono 32-bit float WAV file written as samples arrive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace talvoro::probe {

class WavFile {
 public:
  // Creates (or replaces) `path`; the header is completed by `finish`.
  static std::expected<WavFile, std::string> create(const std::string& path, std::uint32_t rate);

  std::expected<void, std::string> append(std::span<const float> samples);
  // Writes the final sizes into the header and closes the file.
  std::expected<void, std::string> finish();

  std::uint64_t samples() const { return samples_; }

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  WavFile(std::unique_ptr<std::FILE, Close> file, std::string path, std::uint32_t rate);
  std::expected<void, std::string> write_header();

  std::unique_ptr<std::FILE, Close> file_;
  std::string path_;
  std::uint32_t rate_;
  std::uint64_t samples_ = 0;
};

}  // namespace talvoro::probe
