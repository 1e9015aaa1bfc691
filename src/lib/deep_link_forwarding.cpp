#include "src/lib/deep_link_forwarding.hpp"

#include "platform/core/command.hpp"
#include "platform/core/plugins.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/sign_in.hpp"

namespace talvoro {

void on_second_instance(const platform::AppHandle& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  // Callback URLs among the arguments have been announced as a deep-link event
  // already; here the window only comes to the front.
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  (void)window->unminimize();
  (void)window->focus();
}

namespace {

void on_deep_link_event(const platform::AppHandle& app, const platform::Json& payload) {
  if (!payload.is_array()) return;
  for (const auto& url : payload) {
    if (!url.is_string()) return;  // not an array of URLs: the whole event is ignored
  }
  for (const auto& url : payload) handle_callback(app, url.get_ref<const std::string&>());
}

}  // namespace

void connect_deep_links(const platform::AppHandle& app) {
  app.listen(std::string(platform::DEEP_LINK_EVENT),
             [app](const platform::Json& payload) { on_deep_link_event(app, payload); });
  auto links = app.deep_link_current();
  if (!links || !*links) return;
  for (const auto& url : **links) handle_callback(app, url);
}

}  // namespace talvoro
