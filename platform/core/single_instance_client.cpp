#include "platform/core/single_instance_client.hpp"

#include "platform/core/single_instance_stream.hpp"

namespace platform::instance {

std::expected<void, std::string> forward_to_primary(const std::string& address,
                                                    const SecondInstance& self,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto message = encode_instance_message(self);
  if (!message) return std::unexpected(message.error());
  auto stream = connect_to_primary(address, deadline);
  if (!stream) return std::unexpected(stream.error());
  if (auto ours = (*stream)->check_peer(); !ours) {
    return std::unexpected("the running copy " + ours.error());
  }
  switch ((*stream)->write_all(*message, deadline)) {
    case IoStatus::Done:
      break;
    case IoStatus::TimedOut:
      return std::unexpected(std::string("the running copy did not take the message in time"));
    case IoStatus::Closed:
      // A primary that refuses a peer closes the connection, possibly before
      // the whole message is written.
      return std::unexpected(std::string("the running copy refused the arguments"));
    default:
      return std::unexpected(std::string("the connection to the running copy failed"));
  }
  char ack = 0;
  switch ((*stream)->read_exact(std::span(&ack, 1), deadline)) {
    case IoStatus::Done:
      if (ack == INSTANCE_ACK) return {};
      return std::unexpected(std::string("the running copy refused the arguments"));
    case IoStatus::TimedOut:
      return std::unexpected(std::string("the running copy did not answer in time"));
    case IoStatus::Closed:
      return std::unexpected(std::string("the running copy refused the arguments"));
    default:
      return std::unexpected(std::string("the connection to the running copy failed"));
  }
}

}  // namespace platform::instance
