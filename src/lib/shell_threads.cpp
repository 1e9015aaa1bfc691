#include "src/lib/shell_threads.hpp"

#include "platform/core/thread.hpp"

namespace talvoro {

std::shared_ptr<ShellThreads> ShellThreads::create(audio::ThreadSpawner spawner) {
  return std::shared_ptr<ShellThreads>(new ShellThreads(std::move(spawner)));
}

std::expected<void, std::string> ShellThreads::start(std::string name, std::function<void()> body) {
  {
    platform::MutexLock lock(mutex_);
    ++running_;
  }
  // The body and all it holds (application handles, captures) go before the
  // thread says it has ended; after that it touches only this object, which it
  // keeps alive.
  auto wrapped = [self = shared_from_this(), body = std::move(body)]() mutable {
    body();
    body = nullptr;
    self->ended();
  };
  auto thread = spawner_ ? spawner_(std::move(name), std::move(wrapped))
                         : platform::Thread::spawn(std::move(name), std::move(wrapped));
  if (!thread) {
    ended();
    return std::unexpected(thread.error());
  }
  thread->detach();
  return {};
}

void ShellThreads::ended() {
  platform::MutexLock lock(mutex_);
  --running_;
  if (running_ == 0) none_left_.notify_all();
}

bool ShellThreads::wait_until_none(std::chrono::milliseconds limit) {
  platform::MutexLock lock(mutex_);
  return lock.wait_for(none_left_, limit,
                       [&]() PLATFORM_REQUIRES(mutex_) { return running_ == 0; });
}

int ShellThreads::running() const {
  platform::MutexLock lock(mutex_);
  return running_;
}

}  // namespace talvoro
