// One copy per identifier, user and session. The first copy owns a named
// mutex in the session's Local namespace for as long as it lives and serves a
// named pipe; a later copy finds the mutex taken and hands its arguments and
// working directory over the pipe. Windows releases the mutex of a copy that
// crashed.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/instance_names.hpp"
#include "platform/win32/instance_server.hpp"

namespace platform::win32 {

// What the primary holds; going away stops the server and then lets go of
// the mutex.
struct PrimaryInstance {
  std::unique_ptr<InstanceServer> server;
  UniqueHandle mutex;
  ~PrimaryInstance() {
    server.reset();
    mutex.reset();
  }
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  std::unique_ptr<PrimaryInstance> primary;  // set for the primary only
};

// `self` is what this copy hands over when another copy runs.
std::expected<InstanceClaim, std::string> claim_instance(
    const InstanceNames& names, const SecondInstance& self,
    std::function<void(SecondInstance)> on_second, PeerCheck check = client_is_our_user);

// A later copy's side: connects (waiting a while for a primary that is still
// starting), checks that the pipe's server is our user, lets it take the
// foreground, sends `self` and waits for the acknowledgement.
std::expected<void, std::string> forward_to_primary(const std::wstring& pipe_name,
                                                    const SecondInstance& self);

// The names for `identifier` in this process's session and user.
std::expected<InstanceNames, std::string> instance_names_for(const std::string& identifier);

}  // namespace platform::win32
