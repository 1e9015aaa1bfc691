// Named OS threads with an optional stack size.
//
// std::thread can neither name a thread nor size its stack, and reports a failed
// creation by throwing; this wrapper gives both and reports failure as a value
// carrying the operating system's description.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class Thread {
 public:
  Thread();
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread still joinable at destruction is joined (never silently detached).
  ~Thread();

  // Starts `body` on a new thread named `name` (Linux keeps the first 15 bytes of
  // the name, Windows all of it). `stack_size` 0 means the system's default.
  static std::expected<Thread, std::string> spawn(std::string name, std::function<void()> body,
                                                  std::size_t stack_size = 0);

  bool joinable() const { return handle_ != nullptr; }
  void join();
  void detach();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// The name given to the calling thread by Thread::spawn ("" for other threads).
const std::string& current_thread_name();

}  // namespace platform
