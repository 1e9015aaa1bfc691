/*
 * Builds the shell's main window on the marked start URL and connects its hooks to the navigation,
 * page-load, offline and download code. The start URL comes from the build setting, gets the
 * desktop marker, and serves both as the window's first page and as the address that offline
 * retries load. The offline pages are created before the window because its hooks share them, and
 * deep links are connected only once the window has been built.
 */
#include "src/lib/main_window.hpp"

#include "src/lib/build_settings.hpp"
#include "src/lib/deep_link_forwarding.hpp"
#include "src/lib/downloads.hpp"
#include "src/lib/navigation.hpp"
#include "src/lib/offline.hpp"
#include "src/lib/page_load_stop.hpp"
#include "src/lib/query.hpp"
#include "src/lib/startup.hpp"

namespace talvoro {
namespace {

constexpr uint32_t INNER_WIDTH = 1280;
constexpr uint32_t INNER_HEIGHT = 860;
constexpr uint32_t MIN_WIDTH = 880;
constexpr uint32_t MIN_HEIGHT = 600;

// A JavaScript string literal in double quotes.
std::string js_string(std::string_view text) {
  // Escapes only quotes and backslashes, so the text must hold no line breaks or other control
  // characters; a"b comes out as "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

url::Url app_base_url() {
  auto parsed = url::parse(APP_URL);
  // The dereference below relies on abort_startup not returning.
  if (!parsed) abort_startup("TALVORO_APP_URL must be a valid absolute URL");
  return *std::move(parsed);
}

url::Url with_desktop_marker(url::Url target) {
  append_query_pair(target, "client", "desktop");
  return target;
}

std::string shell_marker_script() {
  return "window.__TALVORO_SHELL__ = " + js_string("desktop") +
         ";window.__TALVORO_SHELL_OS__ = " + js_string(SHELL_OS) + ";";
}

std::expected<void, std::string> setup_main_window(const platform::AppHandle& app) {
  const url::Url start = with_desktop_marker(app_base_url());
  auto offline = OfflinePages::create(app, start.href());
  auto window =
      platform::WebviewWindowBuilder(app, std::string(MAIN_WINDOW), start.href())
          .initialization_script(shell_marker_script())
          .title(std::string(PRODUCT_TITLE))
          .inner_size(INNER_WIDTH, INNER_HEIGHT)
          .min_inner_size(MIN_WIDTH, MIN_HEIGHT)
          // The policy looks at the target alone, whatever started the navigation.
          .on_navigation([app](const platform::NavigationRequest& request) {
            return allow_navigation(app, request.url);
          })
          .on_page_load([app, offline](const std::string& url, platform::PageLoadEvent kind) {
            // Both receive each event: the first acts on Started to end a capture and records
            // Finished, the second acts on Finished to end the retries.
            on_main_page_load(app, url, kind);
            offline->page_load(kind);
          })
          .on_load_failure([offline](const platform::LoadFailure& failure) {
            return offline->load_failed(failure);
          })
          .on_new_window([app](const platform::NewWindowRequest& request) {
            handle_new_window(app, request.url);
          })
          .on_download(download_hook(app))
          .on_download_end(download_end_hook(app))
          .build();
  if (!window) return std::unexpected(window.error());
  connect_deep_links(app);
  return {};
}

}  // namespace talvoro
