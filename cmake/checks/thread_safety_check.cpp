// Proof that the lock analysis is on: built as written this file compiles (and
// runs); built with TALVORO_WRONG_LOCK_USE set to 1 (platform::Mutex) or 2
// (std::mutex, annotated by libc++) it reads guarded data without the lock, and
// the build must reject it. CMake registers both outcomes as tests.
#include <mutex>

#include "platform/core/guarded.hpp"

namespace {

class Counter {
 public:
  void add() PLATFORM_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    ++value_;
  }
  int read() PLATFORM_EXCLUDES(mutex_) {
#if TALVORO_WRONG_LOCK_USE == 1
    return value_;
#else
    platform::MutexLock lock(mutex_);
    return held_value();
#endif
  }

 private:
  int held_value() const PLATFORM_REQUIRES(mutex_) {
    return value_;
  }

  platform::Mutex mutex_;
  int value_ PLATFORM_GUARDED_BY(mutex_) = 0;
};

class StdCounter {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++value_;
  }
  int read() {
#if TALVORO_WRONG_LOCK_USE == 2
    return value_;
#else
    std::lock_guard lock(mutex_);
    return value_;
#endif
  }

 private:
  std::mutex mutex_;
  int value_ PLATFORM_GUARDED_BY(mutex_) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.add();
  StdCounter std_counter;
  std_counter.add();
  return counter.read() == 1 && std_counter.read() == 1 ? 0 : 1;
}
