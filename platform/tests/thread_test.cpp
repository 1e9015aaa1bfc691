// platform::Thread: names, join and detach, and threads coming and going by the
// hundred, which is what the shell's watchdogs, page-load stops and capture
// threads do over a session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/thread.hpp"
#include "url/url.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Thread, BodyRunsUnderItsNameAndOtherThreadsHaveNone) {
  std::string seen = "unset";
  auto thread = Thread::spawn("talvoro-loopback", [&] { seen = current_thread_name(); });
  ASSERT_TRUE(thread) << thread.error();
  thread->join();
  EXPECT_FALSE(thread->joinable());
  EXPECT_EQ(seen, "talvoro-loopback");
  EXPECT_EQ(current_thread_name(), "");
  std::thread([&] { seen = current_thread_name(); }).join();
  EXPECT_EQ(seen, "");
}

// Each short-lived thread names itself, parses a URL (per-thread parser state)
// and ends, half of them joined and half detached. On MinGW-w64 a thread_local
// object with a destructor corrupted the heap when such threads ended: the
// process crashed or hung within a few hundred threads.
TEST(Thread, ManyShortThreadsKeepTheirNamesAndTheHeapIntact) {
  constexpr int WORKERS = 16, ROUNDS = 100;
  std::atomic<int> wrong{0}, finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < WORKERS; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < ROUNDS; ++round) {
        const std::string name = "talvoro-test-" + std::to_string(w) + "-" + std::to_string(round);
        auto thread = Thread::spawn(name, [&, name] {
          auto parsed = talvoro::url::parse("https://app.talvoro.jp/" + name + "?client=desktop");
          // Small blocks, the size a thread's own bookkeeping uses, so that a
          // block freed too early is soon handed out again.
          std::vector<std::string> churn;
          for (int i = 0; i < 64; ++i) churn.emplace_back(static_cast<size_t>(16 + i % 32), 'x');
          if (current_thread_name() != name || !parsed) ++wrong;
          ++finished;
        });
        if (!thread) {
          ++wrong;
          continue;
        }
        if (round % 2) {
          thread->detach();
        } else {
          thread->join();
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (finished < WORKERS * ROUNDS && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(finished, WORKERS * ROUNDS);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace platform
