#include <deque>

#include "platform/core/app_core.hpp"
#include "platform/core/guarded.hpp"
#include "platform/core/log.hpp"
#include "platform/core/plugins.hpp"

namespace platform {
namespace {

// Copies heard while this one is still starting wait here: the deep-link
// listener and the window a callback brings to the front come with the setup
// routine, after the plugins. The UI loop's first round opens the gate, and
// the held copies are delivered in the order they came, before any later one.
class Arrivals {
 public:
  // False when the gate is open already: the caller delivers itself.
  bool hold(SecondInstance& second) {
    MutexLock lock(mutex_);
    if (open_) return false;
    held_.push_back(std::move(second));
    return true;
  }
  std::deque<SecondInstance> open() {
    MutexLock lock(mutex_);
    open_ = true;
    return std::move(held_);
  }

 private:
  Mutex mutex_;
  bool open_ PLATFORM_GUARDED_BY(mutex_) = false;
  std::deque<SecondInstance> held_ PLATFORM_GUARDED_BY(mutex_);
};

// UI thread.
void deliver(const std::shared_ptr<AppCore>& inner, const SecondInstanceCallback& callback,
             SecondInstance second) {
  AppHandle handle(inner);
  bool links;
  {
    MutexLock lock(inner->links_mutex);
    links = inner->deep_links_enabled;
  }
  if (links) {
    if (auto link = inner->deep_link_of(second.args)) {
      handle.emit(std::string(DEEP_LINK_EVENT), Json::array({*link}));
    }
  }
  if (callback) callback(handle, std::move(second.args), std::move(second.cwd));
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string name() const override { return "single-instance"; }

  std::expected<void, std::string> setup(const AppHandle& app) override {
    std::weak_ptr<AppCore> weak = app.core().self;
    auto arrivals = std::make_shared<Arrivals>();
    auto role = app.core().backend->acquire_single_instance(
        app.context().identifier, [weak, arrivals, callback = callback_](SecondInstance second) {
          if (arrivals->hold(second)) return;
          auto inner = weak.lock();
          if (!inner) return;
          auto posted =
              inner->backend->post([weak, callback, second = std::move(second)]() mutable {
                if (auto alive = weak.lock()) deliver(alive, callback, std::move(second));
              });
          if (!posted) {
            log_line("[platform] second-copy message dropped: " + posted.error());
          }
        });
    if (!role) return std::unexpected(role.error());
    if (*role == InstanceRole::Secondary) {
      app.core().handed_to_primary = true;
      return {};
    }
    auto opened = app.core().backend->post([weak, arrivals, callback = callback_] {
      auto held = arrivals->open();
      auto inner = weak.lock();
      if (!inner) return;
      for (auto& second : held) deliver(inner, callback, std::move(second));
    });
    if (!opened)
      return std::unexpected("cannot queue the copies heard at start: " + opened.error());
    return {};
  }

 private:
  SecondInstanceCallback callback_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace platform
