// One copy per identifier and user (and, on Windows, session), for backends
// on a real operating system: the first copy serves, a later one hands over
// its command line and working directory and is told it is the secondary.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/backend.hpp"
#include "platform/core/guarded.hpp"

namespace platform {

namespace instance {
class InstanceServer;
}

class SingleInstance {
 public:
  SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // A primary stops serving, then gives up the role (socket and lock, or pipe
  // and mutex) so that a copy starting meanwhile never loses its own.
  ~SingleInstance();

  // What Backend::acquire_single_instance does: `self` is handed over when
  // another copy is primary; `on_second` gets every later copy's, on a thread
  // of the server's. Refused when this object is primary already.
  std::expected<InstanceRole, std::string> acquire(std::string_view identifier,
                                                   const SecondInstance& self,
                                                   std::function<void(SecondInstance)> on_second);
  // A primary stops serving and gives up the role now (the end of the UI loop).
  void release();

 private:
  Mutex mutex_;
  std::unique_ptr<instance::InstanceServer> server_ PLATFORM_GUARDED_BY(mutex_);
};

}  // namespace platform
