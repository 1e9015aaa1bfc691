#include "src/system_audio_linux/tests/pulse_daemon.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "src/system_audio_linux/tests/signal_analysis.hpp"

namespace talvoro::audio::testing {
namespace {

namespace fs = std::filesystem;

// auth-anonymous: the test's clients need no cookie, so nothing depends on which
// HOME the daemon resolved. --realtime/--high-priority off: no rtkit or D-Bus
// round trips at start-up. -n: only the modules named here.
std::vector<std::string> daemon_argv() {
  return {"pulseaudio",
          "--daemonize=no",
          "-n",
          "--exit-idle-time=-1",
          "--disallow-exit",
          "--realtime=no",
          "--high-priority=no",
          "--load=module-null-sink sink_name=speakers rate=48000 channels=2",
          "--load=module-native-protocol-unix auth-anonymous=1",
          "--log-target=stderr"};
}

void set_env(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

}  // namespace

std::expected<void, std::string> require_programs(const std::vector<std::string>& names) {
  std::string missing;
  for (const std::string& name : names)
    if (!find_program(name)) missing += (missing.empty() ? "" : ", ") + name;
  if (missing.empty()) return {};
  return std::unexpected("not installed: " + missing +
                         ". These tests run a real PulseAudio daemon; install the Debian "
                         "packages pulseaudio and pulseaudio-utils.");
}

std::expected<std::unique_ptr<PrivateAudioEnvironment>, std::string>
PrivateAudioEnvironment::create() {
  char pattern[] = "/tmp/talvoro-pulse-XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  const fs::path dir = pattern;
  auto environment = std::make_unique<PrivateAudioEnvironment>(dir);
  for (const char* sub : {"runtime", "home", "config"}) {
    fs::create_directory(dir / sub);
    ::chmod((dir / sub).c_str(), 0700);  // PulseAudio refuses a runtime dir others can enter
  }
  set_env("HOME", dir / "home");
  set_env("XDG_CONFIG_HOME", dir / "config");
  set_env("XDG_RUNTIME_DIR", dir / "runtime");
  set_env("PULSE_RUNTIME_PATH", dir / "runtime" / "pulse");
  set_env("PULSE_SERVER", "unix:" + environment->socket().string());
  // Nothing may steer a client elsewhere: no X11 server properties, no preset devices.
  for (const char* name : {"DISPLAY", "PULSE_SINK", "PULSE_SOURCE", "PULSE_COOKIE"})
    ::unsetenv(name);
  return environment;
}

PrivateAudioEnvironment::~PrivateAudioEnvironment() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::expected<std::unique_ptr<PulseDaemon>, std::string> PulseDaemon::start() {
  auto environment = PrivateAudioEnvironment::create();
  if (!environment) return std::unexpected(environment.error());
  const fs::path log_path = (*environment)->dir() / "daemon.log";
  auto process = Subprocess::spawn(daemon_argv(), {.output_path = log_path});
  if (!process) return std::unexpected(process.error());
  auto daemon = std::make_unique<PulseDaemon>(*std::move(environment), *std::move(process));
  if (auto answering = daemon->wait_until_answering(); !answering)
    return std::unexpected(answering.error());
  return daemon;
}

PulseDaemon::~PulseDaemon() {
  process_.terminate(std::chrono::seconds(3));
}

std::expected<void, std::string> PulseDaemon::wait_until_answering() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto status = process_.wait_for(std::chrono::milliseconds(0)))
      return std::unexpected("pulseaudio exited at start (status " + std::to_string(*status) +
                             "):\n" + log());
    if (fs::exists(environment_->socket()) && pactl({"info"})) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("pulseaudio did not answer within 10 s:\n" + log());
}

std::expected<std::string, std::string> PulseDaemon::pactl(
    const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolRun run = run_tool(argv);
  if (run.exit_code != 0) return std::unexpected("pactl failed: " + run.output);
  return std::move(run.output);
}

std::expected<void, std::string> PulseDaemon::restart() {
  if (process_.running()) return std::unexpected("the daemon is still running");
  auto process = Subprocess::spawn(daemon_argv(), {.output_path = dir() / "daemon.log"});
  if (!process) return std::unexpected(process.error());
  process_ = *std::move(process);
  return wait_until_answering();
}

std::expected<Subprocess, std::string> PulseDaemon::play_sines(
    const std::vector<double>& frequencies, uint32_t rate, const std::string& sink, double seconds,
    double amplitude) const {
  const fs::path path = dir() / ("sines-" + sink + ".raw");
  const std::vector<std::byte> frames = sine_frames_f32le(frequencies, rate, seconds, amplitude);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(frames.data()),
             static_cast<std::streamsize>(frames.size()));
  return Subprocess::spawn(
      {"pacat", "--playback", "--raw", "--format=float32le", "--rate=" + std::to_string(rate),
       "--channels=" + std::to_string(frequencies.size()), "--device=" + sink},
      {.stdin_path = path, .output_path = dir() / "pacat.log"});
}

void PulseDaemon::freeze() const {
  process_.send_signal(SIGSTOP);
}
void PulseDaemon::thaw() const {
  process_.send_signal(SIGCONT);
}
void PulseDaemon::kill_now() {
  process_.terminate(std::chrono::milliseconds(0));
}

std::string PulseDaemon::log() const {
  return read_file(dir() / "daemon.log");
}

}  // namespace talvoro::audio::testing
