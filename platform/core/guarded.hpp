// Clang thread-safety annotations and a mutex that carries them.
//
// With clang and -Wthread-safety the compiler checks that data marked
// PLATFORM_GUARDED_BY(m) is only touched while `m` is held, and that functions
// marked PLATFORM_REQUIRES(m) are only called with it held. GCC ignores the
// attributes, so the same code builds everywhere; the clang-based presets turn
// the check into an error.
//
// std::mutex carries the capability attribute only in libc++, and only with
// _LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS; Mutex below carries it on every
// standard library, so the analysis sees the same thing on every build.
#pragma once

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define PLATFORM_TSA(x) __attribute__((x))
#else
#define PLATFORM_TSA(x)
#endif

#define PLATFORM_CAPABILITY(name) PLATFORM_TSA(capability(name))
#define PLATFORM_SCOPED_CAPABILITY PLATFORM_TSA(scoped_lockable)
#define PLATFORM_GUARDED_BY(m) PLATFORM_TSA(guarded_by(m))
#define PLATFORM_PT_GUARDED_BY(m) PLATFORM_TSA(pt_guarded_by(m))
#define PLATFORM_REQUIRES(...) PLATFORM_TSA(requires_capability(__VA_ARGS__))
#define PLATFORM_EXCLUDES(...) PLATFORM_TSA(locks_excluded(__VA_ARGS__))
#define PLATFORM_ACQUIRE(...) PLATFORM_TSA(acquire_capability(__VA_ARGS__))
#define PLATFORM_RELEASE(...) PLATFORM_TSA(release_capability(__VA_ARGS__))
#define PLATFORM_TRY_ACQUIRE(...) PLATFORM_TSA(try_acquire_capability(__VA_ARGS__))
#define PLATFORM_RETURN_CAPABILITY(m) PLATFORM_TSA(lock_returned(m))
#define PLATFORM_NO_THREAD_SAFETY_ANALYSIS PLATFORM_TSA(no_thread_safety_analysis)

namespace platform {

class PLATFORM_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() PLATFORM_ACQUIRE() { m_.lock(); }
  void unlock() PLATFORM_RELEASE() { m_.unlock(); }
  bool try_lock() PLATFORM_TRY_ACQUIRE(true) { return m_.try_lock(); }

  // For std::condition_variable, which needs the std::mutex underneath.
  std::mutex& native() PLATFORM_RETURN_CAPABILITY(this) { return m_; }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope; unlock()/lock() in between for a wait or a call
// that must not run under the lock.
class PLATFORM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) PLATFORM_ACQUIRE(m) : lock_(m.native()) {}
  ~MutexLock() PLATFORM_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() PLATFORM_RELEASE() { lock_.unlock(); }
  void lock() PLATFORM_ACQUIRE() { lock_.lock(); }

  // Waits on `cv` with the lock held on return, as std::condition_variable does.
  template <class Predicate>
  void wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, std::move(ready));
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& t,
                  Predicate ready) {
    return cv.wait_until(lock_, t, std::move(ready));
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& d,
                Predicate ready) {
    return cv.wait_for(lock_, d, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace platform
