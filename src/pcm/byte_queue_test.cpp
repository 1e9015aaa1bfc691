#include "src/pcm/byte_queue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace talvoro::pcm {
namespace {

std::vector<std::byte> counting_bytes(std::size_t count, unsigned start) {
  std::vector<std::byte> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::byte>(start + i);
  return out;
}

std::vector<std::byte> contents(const ByteQueue& queue) {
  auto front = queue.front();
  return {front.begin(), front.end()};
}

// Random appends, zero runs, consumes and take-backs, checked after every step
// against a std::deque: covers growth, compaction and the contiguous front.
TEST(ByteQueue, BehavesLikeADequeUnderRandomOperations) {
  std::mt19937 random(7);
  ByteQueue queue;
  std::deque<std::byte> model;
  unsigned next = 0;
  for (int step = 0; step < 5000; ++step) {
    const std::size_t amount = random() % 3000;
    switch (random() % 4) {
      case 0: {
        auto bytes = counting_bytes(amount, next);
        next += static_cast<unsigned>(amount);
        queue.append(bytes);
        model.insert(model.end(), bytes.begin(), bytes.end());
        break;
      }
      case 1:
        queue.append_zeros(amount);
        model.insert(model.end(), amount, std::byte{0});
        break;
      case 2:
        queue.consume_front(amount);
        model.erase(model.begin(), model.begin() + std::min(amount, model.size()));
        break;
      case 3: {
        const std::size_t keep = model.size() > amount ? model.size() - amount : 0;
        queue.truncate_back(keep);
        model.resize(keep);
        break;
      }
    }
    ASSERT_EQ(queue.size(), model.size()) << "step " << step;
    ASSERT_EQ(contents(queue), std::vector<std::byte>(model.begin(), model.end()))
        << "step " << step;
  }
}

TEST(ByteQueue, TruncateBackUndoesTheLastAppendOnly) {
  ByteQueue queue;
  queue.append(counting_bytes(6, 1));
  queue.consume_front(2);
  queue.append(counting_bytes(8, 100));
  queue.truncate_back(4);
  EXPECT_EQ(contents(queue), counting_bytes(4, 3));
  queue.truncate_back(10);  // beyond the size: nothing changes
  EXPECT_EQ(contents(queue), counting_bytes(4, 3));
}

// A poll appends a packet and the downmix takes every whole frame, leaving a
// partial one: the storage must settle and stop growing.
TEST(ByteQueue, SteadyPollingReusesItsStorage) {
  ByteQueue queue;
  auto packet = counting_bytes(3843, 0);
  queue.append(packet);
  queue.consume_front(queue.size() - queue.size() % 8);
  const std::size_t settled = queue.capacity();
  for (int poll = 0; poll < 1000; ++poll) {
    queue.append(packet);
    queue.consume_front(queue.size() - queue.size() % 8);
  }
  EXPECT_EQ(queue.capacity(), settled);
  EXPECT_LT(queue.size(), 8u);
}

}  // namespace
}  // namespace talvoro::pcm
