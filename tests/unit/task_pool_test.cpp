// The task pool's two lanes: a control task is never held up by ordinary ones.
#include "platform/core/task_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A gate the ordinary tasks wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  int ran = 0;
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait_for(lock, 30s, [&] { return open; });
    ++ran;
    changed.notify_all();
  }
  template <class Done>
  bool wait_until(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return done(); });
  }
};

TEST(TaskPoolLanes, AControlTaskRunsWhileEveryOrdinaryWorkerIsBusyAndMoreAreQueued) {
  TaskPool pool(2, 1);
  Gate gate;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.spawn([&] { gate.pass(); }));
  ASSERT_TRUE(gate.wait_until([&] { return gate.waiting == 2; }))
      << "the two ordinary workers never took a task";

  bool control_ran = false;
  ASSERT_TRUE(pool.spawn(
      [&] {
        std::lock_guard lock(gate.mutex);
        control_ran = true;
        gate.changed.notify_all();
      },
      TaskLane::Control));
  ASSERT_TRUE(gate.wait_until([&] { return control_ran; }))
      << "the control task waited behind the ordinary ones";
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.ran, 0) << "no ordinary task had finished yet";
    gate.open = true;
    gate.changed.notify_all();
  }
  pool.shutdown();  // runs what is queued in both lanes, then joins
  EXPECT_EQ(gate.ran, 50);
  EXPECT_FALSE(pool.spawn([] {}, TaskLane::Control)) << "closed for both lanes";
}

}  // namespace
}  // namespace platform
