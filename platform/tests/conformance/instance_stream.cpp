#include "platform/tests/conformance/instance_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <span>

#include "platform/core/instance_message.hpp"
#include "platform/core/single_instance_stream.hpp"

namespace platform::conformance {

bool send_over_instance_stream(const std::string& identifier, const std::string& bytes) {
  using instance::Clock;
  constexpr auto LIMIT = std::chrono::seconds(10);
  // With a primary running this only finds where it listens.
  auto placement = instance::claim_placement(identifier);
  if (!placement || placement->listener) {
    ADD_FAILURE() << "no primary copy of " << identifier
                  << (placement ? std::string() : ": " + placement.error());
    return false;
  }
  auto stream = instance::connect_to_primary(placement->address, Clock::now() + LIMIT);
  if (!stream) {
    ADD_FAILURE() << stream.error();
    return false;
  }
  // A primary may hang up before all of an over-long message is written.
  (void)(*stream)->write_all(bytes, Clock::now() + LIMIT);
  char answer = 0;
  const auto status = (*stream)->read_exact(std::span(&answer, 1), Clock::now() + LIMIT);
  EXPECT_NE(status, instance::IoStatus::TimedOut) << "the primary neither answered nor hung up";
  return status == instance::IoStatus::Done && answer == INSTANCE_ACK;
}

}  // namespace platform::conformance
