#include "platform/core/ui_call.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
namespace {

struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<void, std::string>> result;

  void set(std::expected<void, std::string> value) {
    std::lock_guard lock(mutex);
    if (!result) result = std::move(value);
    done.notify_all();
  }
};

// Lives inside the posted task: whether the body returns or throws (the queue
// catches it and destroys the task), the waiting caller hears of it.
struct Delivery {
  std::shared_ptr<Outcome> outcome;
  std::function<std::expected<void, std::string>()> body;
  Delivery(std::shared_ptr<Outcome> o, std::function<std::expected<void, std::string>()> b)
      : outcome(std::move(o)), body(std::move(b)) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() {
    outcome->set(std::unexpected(std::string("the call on the UI thread did not finish")));
  }
};

}  // namespace

std::expected<void, std::string> call_on_ui(
    Backend& backend, std::function<std::expected<void, std::string>()> body) {
  auto outcome = std::make_shared<Outcome>();
  auto delivery = std::make_shared<Delivery>(outcome, std::move(body));
  auto posted = backend.post([delivery] { delivery->outcome->set(delivery->body()); });
  delivery.reset();  // the task holds the only reference now, or none when not posted
  if (!posted) return std::unexpected(posted.error());
  std::unique_lock lock(outcome->mutex);
  outcome->done.wait(lock, [&] { return outcome->result.has_value(); });
  return *outcome->result;
}

}  // namespace platform
