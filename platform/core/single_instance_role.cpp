/*
 * Settles whether this process is the primary or a second copy. acquire() either starts a server
 * on the claimed listener or forwards the caller's data to the running primary; release(), which
 * the destructor also runs, shuts that server down. server_ is set only in a primary, and mutex_
 * guards it.
 */
#include "platform/core/single_instance.hpp"
#include "platform/core/single_instance_client.hpp"
#include "platform/core/single_instance_server.hpp"
#include "platform/core/single_instance_stream.hpp"

namespace platform {

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::release() {
  std::unique_ptr<instance::InstanceServer> server;
  {
    MutexLock lock(mutex_);
    server = std::move(server_);
  }
  // Outside the lock: the server's last delivery may still be under way.
  server.reset();
}

std::expected<InstanceRole, std::string> SingleInstance::acquire(
    std::string_view identifier, const SecondInstance& self,
    std::function<void(SecondInstance)> on_second) {
  MutexLock lock(mutex_);
  if (server_) return std::unexpected(std::string("this copy is already the primary"));
  auto placement = instance::claim_placement(identifier);
  if (!placement) return std::unexpected("single instance: " + placement.error());
  if (!placement->listener) {
    if (auto sent = instance::forward_to_primary(placement->address, self); !sent) {
      return std::unexpected("single instance: " + sent.error());
    }
    return InstanceRole::Secondary;
  }
  // When the start fails, the listener is destroyed with the unfinished server and server_ stays
  // empty, so acquire() can be called again.
  auto server =
      instance::InstanceServer::start(std::move(placement->listener), std::move(on_second));
  if (!server) return std::unexpected("single instance: " + server.error());
  server_ = std::move(*server);
  return InstanceRole::Primary;
}

}  // namespace platform
