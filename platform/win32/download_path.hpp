// Where an accepted download of a window goes on Windows, and the system's
// download folder. WebView2 writes to the path it is given and moves its own
// temporary file there, so the free name is picked when the download starts.
#pragma once

#include <optional>
#include <string>

#include "platform/core/backend.hpp"

namespace platform::win32 {

// The window's download event decides; an accepted download gets the full
// path of the first free name in the folder it names. nullopt refuses it.
std::optional<std::string> download_path_for(const WindowEvents& events,
                                             const DownloadRequest& request);
// The download given `path` has ended: the path is no longer promised to it.
// The engine writes a download's file when it completes, replacing whatever
// is there, so a path stays promised (and skipped) while its download runs.
// Both on the UI thread.
void download_path_done(const std::string& path);

// The known folder Downloads, WebView2's flyout for the user, no notices.
class Win32DownloadServices final : public DownloadServices {
 public:
  std::expected<std::string, std::string> download_folder() override;
  bool engine_tells_user() const override { return true; }
  std::expected<void, std::string> notify(const DownloadNotice& notice, const std::string& app_name,
                                          const Image& icon) override;
};

}  // namespace platform::win32
