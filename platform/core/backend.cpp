// The UI loop every backend shares: the thread, the queue and the one way it ends.
#include "platform/core/backend.hpp"

#include <exception>

namespace platform {

std::expected<void, std::string> Backend::run(
    const std::function<std::expected<void, std::string>()>& setup,
    const std::function<void()>& before_end) {
  if (started_.exchange(true)) return std::unexpected(std::string("the UI loop runs only once"));
  ui_thread_.record();
  if (auto opened = open_loop(); !opened) {
    queue_->close();
    return opened;
  }
  queue_->start(loop_wake());
  std::expected<void, std::string> outcome;
  std::exception_ptr thrown;
  try {
    outcome = setup();
    if (outcome && !quit_requested()) pump();
  } catch (...) {
    thrown = std::current_exception();
  }
  // One end whichever way we got here: the queue's last tasks, the core's
  // windows, then the engine and the toolkit.
  queue_->close();
  try {
    if (before_end) before_end();
  } catch (...) {
    if (!thrown) thrown = std::current_exception();
  }
  close_loop();
  if (thrown) std::rethrow_exception(thrown);
  return outcome;
}

void Backend::quit() {
  quit_.store(true, std::memory_order_release);
  // A task wakes the loop, which then sees the flag; after the end there is
  // nothing to wake, and before the start the loop looks at the flag itself.
  (void)queue_->post([] {});
}

std::expected<void, std::string> Backend::post(std::function<void()> task) {
  return queue_->post(std::move(task));
}

}  // namespace platform
