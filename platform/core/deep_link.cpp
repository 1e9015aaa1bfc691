/*
 * Recognises a deep link on the process's command line and passes it on in two ways. At setup the
 * link is stored in the core under links_mutex and then emitted as an event; later the get_current
 * command answers through the app handle. AppCore::deep_link_of decides what counts as a link.
 */
#include "platform/core/app_core.hpp"
#include "platform/core/plugins.hpp"
#include "url/url.hpp"

namespace platform {
namespace {

class DeepLinkPlugin final : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }

  std::expected<void, std::string> setup(const AppHandle& app) override {
    AppCore& core = app.core();
    auto link = core.deep_link_of(core.backend->process_args());
    {
      MutexLock lock(core.links_mutex);
      core.deep_links_enabled = true;
      if (link) core.launch_links = std::vector<std::string>{*link};
    }
    // Emitted after the lock's scope ends, so links_mutex is not held while the event goes out.
    if (link) app.emit(std::string(DEEP_LINK_EVENT), Json::array({*link}));
    return {};
  }

  bool handle(const AppHandle& app, const std::string& command, const Invocation& /*call*/,
              const Responder& reply) override {
    if (command != "get_current") return false;
    auto links = app.deep_link_current();
    if (!links) {
      reply.error(links.error());
    } else if (*links) {
      reply.ok(Json(**links));
    } else {
      // Null tells the caller that there is no link, as distinct from the error reply above.
      reply.ok(nullptr);
    }
    return true;
  }
};

}  // namespace

std::optional<std::string> AppCore::deep_link_of(const std::vector<std::string>& args) const {
  // Just one argument after the first is accepted; a list of three gives no link even if one of
  // them is a matching URL.
  if (args.size() != 2) return std::nullopt;
  auto url = talvoro::url::parse(args[1]);
  if (!url) return std::nullopt;
  for (const auto& scheme : deep_link_schemes(context.plugins)) {
    if (url->scheme() == scheme) return url->href();
  }
  return std::nullopt;
}

std::unique_ptr<Plugin> deep_link_plugin() {
  return std::make_unique<DeepLinkPlugin>();
}

}  // namespace platform
