// Which thread is the UI thread, and a check for the calls that need it.
//
// The UI thread is the one that called Backend::run; it is recorded there before
// anything else runs. PLATFORM_ASSERT_UI_THREAD(checker) at the top of a "UI
// thread only" entry aborts a debug build (!NDEBUG) with the function's name
// when another thread calls it; a release build does not check.
#pragma once

#include <atomic>
#include <thread>

namespace platform {

class UiThreadChecker {
 public:
  // The calling thread becomes the UI thread.
  void record() { ui_.store(std::this_thread::get_id(), std::memory_order_release); }
  // True on the UI thread; false on any other, and before record().
  bool on_ui_thread() const {
    return ui_.load(std::memory_order_acquire) == std::this_thread::get_id();
  }
  // Aborts with `function` named when not called on the UI thread.
  void check(const char* function) const;

 private:
  std::atomic<std::thread::id> ui_{};
};

}  // namespace platform

#ifdef NDEBUG
#define PLATFORM_ASSERT_UI_THREAD(checker) ((void)0)
#else
#define PLATFORM_ASSERT_UI_THREAD(checker) (checker).check(__func__)
#endif
