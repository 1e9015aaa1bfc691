// The byte streams between copies of the program, and the operating system's
// side of single instance: single_instance_posix.cpp (an advisory lock and a
// Unix socket beside it, the peer's credentials from the kernel) and
// single_instance_win.cpp (a named mutex and a named pipe for the current user
// alone, the peer's token). The message, its limits and the loops over it are
// the core's (single_instance_server.cpp, single_instance_client.cpp).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform::instance {

using Clock = std::chrono::steady_clock;

enum class IoStatus { Done, Closed, TimedOut, Aborted, Failed };

// One connection between two copies. Reads and writes give up at their
// deadline, and at once after abort().
class Stream {
 public:
  virtual ~Stream() = default;
  // Fills `out` completely.
  virtual IoStatus read_exact(std::span<char> out, Clock::time_point deadline) = 0;
  virtual IoStatus write_all(std::string_view data, Clock::time_point deadline) = 0;
  // Whether the process at the other end is one of ours: the same user (and on
  // Windows the same session). The error completes "the peer ...", e.g. "runs
  // as another user".
  virtual std::expected<void, std::string> check_peer() = 0;
  // Any thread, also while a read or write waits: it and every later one end
  // as Aborted.
  virtual void abort() = 0;
};

// The primary's end: hands out one stream per connecting copy.
class Listener {
 public:
  virtual ~Listener() = default;
  // Waits for the next connection. nullptr once stop() was called; an error
  // when the listener itself is unusable (a client's failure never is one).
  virtual std::expected<std::unique_ptr<Stream>, std::string> accept() = 0;
  // Any thread: accept() returns nullptr now and from then on.
  virtual void stop() = 0;
};

// The outcome of asking the operating system for the role: `listener` is set
// for the primary, which holds the lock (or mutex) for as long as it lives;
// `address` is where the primary listens.
struct Placement {
  std::unique_ptr<Listener> listener;
  std::string address;
};

// The single-instance role of `identifier` for this user (and session).
std::expected<Placement, std::string> claim_placement(std::string_view identifier);

// Connects to the primary at `address`, trying again until `deadline` while
// nobody listens there yet or all its connections are busy.
std::expected<std::unique_ptr<Stream>, std::string> connect_to_primary(const std::string& address,
                                                                       Clock::time_point deadline);

}  // namespace platform::instance
