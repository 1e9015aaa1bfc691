#include "platform/headless/headless.hpp"

namespace platform::headless {

std::vector<std::string> System::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void System::clear_opened() {
  std::lock_guard lock(mutex_);
  opened_.clear();
}

void System::fail_opens(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

std::expected<void, std::string> System::open(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  if (open_error_) return std::unexpected(*open_error_);
  return {};
}

bool System::claim_or_forward(const std::string& identifier, const void* owner,
                              std::function<void(SecondInstance)> on_second,
                              SecondInstance second) {
  std::shared_ptr<std::function<void(SecondInstance)>> primary;
  {
    std::lock_guard lock(mutex_);
    auto it = primaries_.find(identifier);
    if (it == primaries_.end()) {
      primaries_.emplace(identifier,
                         Primary{owner, std::make_shared<decltype(on_second)>(on_second)});
      return true;
    }
    primary = it->second.on_second;
  }
  // The primary's callback runs on the second copy's thread, as a socket
  // listener's would run on a thread of its own.
  (*primary)(std::move(second));
  return false;
}

void System::release(const std::string& identifier, const void* owner) {
  std::lock_guard lock(mutex_);
  auto it = primaries_.find(identifier);
  if (it != primaries_.end() && it->second.owner == owner) primaries_.erase(it);
}

}  // namespace platform::headless
