// One copy per identifier and user. The first copy holds an advisory lock for
// as long as it lives and listens on a Unix socket beside it; a later copy finds
// the lock taken and hands its arguments over the socket. The kernel drops the
// lock of a copy that crashed, so a socket file left behind is known to be stale
// and is replaced.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/gtk/instance_location.hpp"
#include "platform/gtk/instance_server.hpp"
#include "platform/gtk/unique_fd.hpp"

namespace platform::gtk {

struct InstanceClaim;

// `self` is what this copy hands over when another copy runs.
std::expected<InstanceClaim, std::string> claim_instance(
    const InstancePaths& paths, const SecondInstance& self,
    std::function<void(SecondInstance)> on_second);

// What the primary holds. Going away stops the listener, removes the socket
// and only then gives up the lock, so a copy that starts meanwhile never loses
// its own socket to us.
class PrimaryInstance {
 public:
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;
  const std::string& socket_path() const { return paths_.socket; }

 private:
  friend std::expected<InstanceClaim, std::string> claim_instance(
      const InstancePaths&, const SecondInstance&, std::function<void(SecondInstance)>);
  PrimaryInstance() = default;
  InstancePaths paths_;
  UniqueFd lock_;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  std::unique_ptr<InstanceServer> server_;
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  std::unique_ptr<PrimaryInstance> primary;  // set for the primary only
};

}  // namespace platform::gtk
