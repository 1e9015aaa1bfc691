#include "platform/core/app_core.hpp"
#include "platform/core/plugins.hpp"

namespace platform {
namespace {

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string name() const override { return "single-instance"; }

  std::expected<void, std::string> setup(const AppHandle& app) override {
    std::weak_ptr<AppCore> weak = app.core().self;
    auto role = app.core().backend->acquire_single_instance(
        app.context().identifier, [weak, callback = callback_](SecondInstance second) {
          auto inner = weak.lock();
          if (!inner) return;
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
        });
    if (!role) return std::unexpected(role.error());
    if (*role == InstanceRole::Secondary) app.core().handed_to_primary = true;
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
