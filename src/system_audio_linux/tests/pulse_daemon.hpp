// A private PulseAudio daemon per test, with null sinks instead of hardware.
//
// The daemon runs as a child of the test in its own XDG_RUNTIME_DIR and HOME, and
// this process's environment is pointed at it, so libpulse in the test, pactl and
// pacat all talk to it and never to a server of the machine's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/system_audio_linux/tests/subprocess.hpp"

namespace talvoro::audio::testing {

// Fails with an explanation when a program the tests need is not installed.
std::expected<void, std::string> require_programs(const std::vector<std::string>& names);

// A fresh private directory (mode 0700) with HOME, XDG_RUNTIME_DIR and the PulseAudio
// variables of this process pointed into it. Removed when the object goes.
class PrivateAudioEnvironment {
 public:
  static std::expected<std::unique_ptr<PrivateAudioEnvironment>, std::string> create();
  // Takes over `dir`, which create() made.
  explicit PrivateAudioEnvironment(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~PrivateAudioEnvironment();
  PrivateAudioEnvironment(const PrivateAudioEnvironment&) = delete;
  PrivateAudioEnvironment& operator=(const PrivateAudioEnvironment&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // Where clients look for the server's socket.
  std::filesystem::path socket() const { return dir_ / "runtime" / "pulse" / "native"; }

 private:
  std::filesystem::path dir_;
};

class PulseDaemon {
 public:
  // Starts a daemon with one null sink "speakers" (48000 Hz, 2 channels) and waits
  // (at most 10 s) until it answers.
  static std::expected<std::unique_ptr<PulseDaemon>, std::string> start();
  // Takes over a daemon that start() spawned in `environment`.
  PulseDaemon(std::unique_ptr<PrivateAudioEnvironment> environment, Subprocess process)
      : environment_(std::move(environment)), process_(std::move(process)) {}
  // Stops the daemon (SIGTERM, SIGKILL after 3 s) and removes its directories.
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // Runs pactl against this daemon; fails with pactl's output when it fails.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;

  // Plays one sine per channel (`frequencies`, at `amplitude`) into `sink` at
  // `rate` for `seconds`, through pacat; the player stops when the handle goes.
  std::expected<Subprocess, std::string> play_sines(const std::vector<double>& frequencies,
                                                    uint32_t rate, const std::string& sink,
                                                    double seconds, double amplitude) const;

  void freeze() const;  // SIGSTOP: the daemon keeps its socket but answers nothing
  void thaw() const;    // SIGCONT
  void kill_now();      // SIGKILL and reap, as when the server crashes
  // Starts the daemon again in the same directories after kill_now, as when the
  // user's session restarts its server; clients find it where the old one was.
  std::expected<void, std::string> restart();

  std::string log() const;
  const std::filesystem::path& dir() const { return environment_->dir(); }

 private:
  std::expected<void, std::string> wait_until_answering();

  std::unique_ptr<PrivateAudioEnvironment> environment_;
  Subprocess process_;
};

}  // namespace talvoro::audio::testing
