// The download folder of the XDG user directories and desktop notifications.
#pragma once

#include "platform/core/download.hpp"
#include "platform/gtk/desktop_notifier.hpp"

namespace platform::gtk {

class GtkDownloadServices final : public DownloadServices {
 public:
  // XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
  std::expected<std::string, std::string> download_folder() override;
  bool engine_tells_user() const override { return false; }
  std::expected<void, std::string> notify(const DownloadNotice& notice, const std::string& app_name,
                                          const Image& icon) override;

 private:
  DesktopNotifier notifier_;
};

}  // namespace platform::gtk
