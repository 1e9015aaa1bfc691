// For single-instance tests: what a primary copy was handed, framed messages,
// and identifiers that no other test, run or user shares.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/backend.hpp"

namespace platform::test_support {

// What a primary was handed, in order; any thread may hand it copies.
class Inbox {
 public:
  std::function<void(SecondInstance)> sink() {
    return [this](SecondInstance second) { take(std::move(second)); };
  }
  void take(SecondInstance second) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(second));
    changed_.notify_all();
  }
  // The `count`th message, waiting at most `limit` for it.
  std::optional<SecondInstance> wait(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return received_.size() >= count; })) {
      return std::nullopt;
    }
    return received_[count - 1];
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondInstance> received_;
};

// A 4-byte big-endian length and then `payload`, as a copy frames its message
// (the length need not be the payload's).
inline std::string framed(uint32_t length, const std::string& payload) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  return out + payload;
}

// "jp.example.si-<what>-<pid>-<n>"
inline std::string unique_identifier(const std::string& what) {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const int pid = _getpid();
#else
  const int pid = static_cast<int>(::getpid());
#endif
  return "jp.example.si-" + what + "-" + std::to_string(pid) + "-" + std::to_string(++counter);
}

}  // namespace platform::test_support
