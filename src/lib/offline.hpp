// The main window's offline page: shown in place of a failed load of the web
// app, with a retry button, and retried on its own (offline_retry.hpp).
#pragma once

#include <memory>
#include <string>

#include "platform/core/app.hpp"
#include "src/lib/offline_retry.hpp"

namespace talvoro {

class OfflinePages {
 public:
  // UI thread, in the setup routine. `start_url` is what a retry loads. The
  // network's comings and goings are listened to from now on.
  static std::shared_ptr<OfflinePages> create(const platform::AppHandle& app,
                                              std::string start_url);
  // The main window's load-failure hook.
  std::optional<std::string> load_failed(const platform::LoadFailure& failure);
  // From the main window's page-load hook.
  void page_load(platform::PageLoadEvent kind);

  // Use create, which also listens to the network.
  OfflinePages(platform::AppHandle app, std::string start_url);

 private:
  platform::AppHandle app_;
  std::string start_url_;
  std::shared_ptr<OfflineRecovery> recovery_;
};

}  // namespace talvoro
