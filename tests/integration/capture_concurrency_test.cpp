// Many pages' worth of commands at once: no deadlock, no thread left behind, and
// the slot, the counter and the indicator stay consistent.
#include <atomic>
#include <thread>

#include "tests/support/capture_fixture.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;

size_t thread_count() {
  return static_cast<size_t>(threads_named(""));
}

TEST_F(CaptureTest, SixteenThreadsOfStartsReadsStopsAndPageLoads) {
  fake_.set_pattern({0.1f, 0.2f}, 480);
  shell_->quit();
  shell_.reset();
  const size_t threads_before = thread_count();
  start_shell();

  constexpr int THREADS = 16;
  constexpr int ROUNDS = 100;
  std::atomic<bool> failed{false};
  std::vector<std::thread> pages;
  std::vector<std::vector<uint64_t>> seen(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    pages.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS && !failed; ++round) {
        auto started = start();
        if (auto json = json_of(started)) {
          seen[t].push_back(json->at("generation").get<uint64_t>());
        } else if (!error_of(started)) {
          failed = true;
        }
        auto chunk = read();
        if (!bytes_of(chunk) && !error_of(chunk)) failed = true;
        switch ((t + round) % 4) {
          case 0:
            stop();
            break;
          case 1:
            if (!seen[t].empty()) stop({{"expected", seen[t].back()}});
            break;
          case 2:
            shell_->load_started();
            break;
          default:
            break;
        }
      }
    });
  }
  for (auto& page : pages) page.join();
  EXPECT_FALSE(failed) << "a command answered neither a result nor an error";

  for (const auto& generations : seen) {
    for (size_t i = 1; i < generations.size(); ++i) {
      EXPECT_LE(generations[i - 1], generations[i]) << "a page saw the counter go back";
    }
  }
  // The indicator follows the slot: on exactly while it holds a running capture.
  ASSERT_TRUE(eventually([] { return page_load_stops_running() == 0; }))
      << "page-load stop threads still running";
  const bool running = bytes_of(read()).has_value();
  EXPECT_EQ(indicator_on(), running);
  EXPECT_TRUE(is_json(stop(), nullptr));
  EXPECT_FALSE(indicator_on());

  // Every watchdog sees its capture stopped within one check and ends.
  clock_->advance(2s);
  EXPECT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.sessions_alive == 0; }));
  EXPECT_EQ(shell_->quit(), 0);
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
      << thread_count() << " threads, " << threads_before << " before";
}

}  // namespace
}  // namespace talvoro::testing
