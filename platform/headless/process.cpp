#include "platform/headless/headless.hpp"

namespace platform::headless {

std::unique_ptr<Process> Process::start(std::shared_ptr<System> system,
                                        std::vector<std::string> args, Main main, std::string cwd) {
  auto process = std::make_unique<Process>();
  process->backend_ =
      std::make_shared<HeadlessBackend>(std::move(system), std::move(args), std::move(cwd));
  Process* self = process.get();
  process->thread_ = std::thread([self, main = std::move(main)] {
    int code = main(self->backend_);
    {
      std::lock_guard lock(self->mutex_);
      self->exit_code_ = code;
    }
    self->backend_->program_ended();
  });
  return process;
}

Process::~Process() {
  if (thread_.joinable()) {
    backend_->quit();
    thread_.join();
  }
}

int Process::wait() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(-1);
}

bool Process::finished() const {
  std::lock_guard lock(mutex_);
  return exit_code_.has_value();
}

bool Process::wait_running_or_ended(std::chrono::milliseconds timeout) {
  // Wakes when the loop runs, when it ends, and when main returns without one.
  return backend_->wait_running(timeout) || finished();
}

}  // namespace platform::headless
