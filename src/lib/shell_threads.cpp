#include "src/lib/shell_threads.hpp"

#include <algorithm>
#include <vector>

#include "platform/core/thread.hpp"

namespace talvoro {

std::shared_ptr<ShellThreads> ShellThreads::create(audio::ThreadSpawner spawner) {
  return std::shared_ptr<ShellThreads>(new ShellThreads(std::move(spawner)));
}

ShellThreads::~ShellThreads() {
  platform::MutexLock lock(mutex_);
  for (auto& started : threads_) started.thread.detach();
}

std::expected<void, std::string> ShellThreads::start(std::string name, std::function<void()> body) {
  uint64_t id = 0;
  {
    platform::MutexLock lock(mutex_);
    ++running_;
    id = next_id_++;
  }
  // The body and all it holds (application handles, captures) go before the
  // thread says it has ended; after that it touches only this object, which it
  // keeps alive.
  auto wrapped = [self = shared_from_this(), body = std::move(body), id]() mutable {
    body();
    body = nullptr;
    self->ended(id);
  };
  auto thread = spawner_ ? spawner_(std::move(name), std::move(wrapped))
                         : platform::Thread::spawn(std::move(name), std::move(wrapped));
  if (!thread) {
    not_started();
    return std::unexpected(thread.error());
  }
  {
    platform::MutexLock lock(mutex_);
    threads_.push_back(Started{id, std::move(*thread)});
  }
  reap();
  return {};
}

void ShellThreads::ended(uint64_t id) {
  platform::MutexLock lock(mutex_);
  finished_.push_back(id);
  --running_;
  if (running_ == 0) none_left_.notify_all();
}

void ShellThreads::not_started() {
  platform::MutexLock lock(mutex_);
  --running_;
  if (running_ == 0) none_left_.notify_all();
}

void ShellThreads::reap() {
  std::vector<platform::Thread> done;
  {
    platform::MutexLock lock(mutex_);
    std::erase_if(finished_, [&](uint64_t id) PLATFORM_REQUIRES(mutex_) {
      auto it = std::find_if(threads_.begin(), threads_.end(),
                             [id](const Started& started) { return started.id == id; });
      if (it == threads_.end()) return false;  // ended before start() stored it
      done.push_back(std::move(it->thread));
      threads_.erase(it);
      return true;
    });
  }
  for (auto& thread : done) thread.join();
}

bool ShellThreads::wait_until_none(std::chrono::milliseconds limit) {
  bool none = false;
  {
    platform::MutexLock lock(mutex_);
    none =
        lock.wait_for(none_left_, limit, [&]() PLATFORM_REQUIRES(mutex_) { return running_ == 0; });
  }
  reap();
  return none;
}

int ShellThreads::running() const {
  platform::MutexLock lock(mutex_);
  return running_;
}

}  // namespace talvoro
