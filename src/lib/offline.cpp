/*
 * Ties the main window's load events and the system's network events to the offline page and its
 * retry schedule. A failed load is classified first; if it calls for the page, the HTML is built
 * and the recovery arms the next retry. When that retry is due it is posted to the UI thread and
 * navigates the window to the start URL again, until a load finishes.
 */
#include "src/lib/offline.hpp"

#include <nlohmann/json.hpp>

#include "platform/core/context.hpp"
#include "src/lib/capture_state.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/offline_page.hpp"
#include "src/lib/png_data_url.hpp"
#include "src/lib/retry_timer.hpp"

namespace talvoro {

std::shared_ptr<OfflinePages> OfflinePages::create(const platform::AppHandle& app,
                                                   std::string start_url) {
  auto pages = std::make_shared<OfflinePages>(app, std::move(start_url));
  // Weak: the listener lives as long as the application, the pages as long as the window.
  std::weak_ptr<OfflineRecovery> recovery = pages->recovery_;
  app.listen(std::string(platform::NETWORK_CHANGED_EVENT),
             [recovery](const platform::Json& payload) {
               // A payload without a boolean "available" is ignored, so the last known network
               // state stands.
               auto alive = recovery.lock();
               if (!alive || !payload.is_object()) return;
               const auto available = payload.find("available");
               if (available != payload.end() && available->is_boolean())
                 alive->network_changed(available->get<bool>());
             });
  return pages;
}

OfflinePages::OfflinePages(platform::AppHandle app, std::string start_url)
    : app_(std::move(app)), start_url_(std::move(start_url)) {
  auto* environment = app_.try_state<CaptureEnvironment>();
  std::shared_ptr<Clock> clock =
      environment && environment->clock ? environment->clock : steady_clock();
  // A retry is an ordinary load of the start URL: the navigation policy and
  // the page-load guard see it as they see any other.
  auto retry = [app = app_, url = start_url_] {
    // The window is looked up at each retry, so one that is gone is skipped. The result can be
    // dropped because OfflineRecovery arms the next step before it calls this.
    if (auto window = app.get_window(MAIN_WINDOW)) (void)window->navigate(url);
  };
  auto post = [app = app_](std::function<void()> task) { (void)app.run_on_ui(std::move(task)); };
  recovery_ = OfflineRecovery::create(make_clock_retry_timer(std::move(clock)), std::move(retry),
                                      std::move(post));
}

std::optional<std::string> OfflinePages::load_failed(const platform::LoadFailure& failure) {
  const auto reason = offline_reason(failure, app_base_url());
  // Returning before shown() keeps other failures from advancing the schedule or arming a retry.
  if (!reason) return std::nullopt;
  OfflinePage page;
  page.reason = *reason;
  page.product_name = app_.context().product_name;
  page.icon_url = png_data_url(app_.context().default_window_icon);
  page.code = failure.code;
  page.retry_url = start_url_;
  recovery_->shown();
  return offline_page_html(page);
}

void OfflinePages::page_load(platform::PageLoadEvent kind) {
  // Started must not count: a retry that fails also reports it first, and resetting there would
  // hold the wait at 5 s instead of moving on to 10, 30 and 60 s.
  if (kind == platform::PageLoadEvent::Finished) recovery_->page_loaded();
}

}  // namespace talvoro
