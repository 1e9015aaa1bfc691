// Downloads a page starts: what the engine reports, what the window's hooks
// decide, and the operating system's services around them.
//
// The backend reports a download before anything is written; the core puts it
// to the window's download hook, which refuses it or names the folder and the
// file name. The backend writes under a temporary name in that folder and
// moves the file to the name, or to "name (1).ext" and so on, when it is
// complete, never replacing a file; a download that fails leaves nothing.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/core/image.hpp"

namespace platform {

struct DownloadRequest {
  // The document that started the download, as far as the engine tells: the
  // request's referrer when it has one, else the window's top-level document.
  std::string page_url;
  std::string url;             // what is downloaded (http(s), blob:, data:)
  std::string suggested_name;  // from the response or the link; may be empty or unsafe
};

// Where an accepted download goes. The core makes `file_name` safe
// (safe_file_name) before the backend sees it.
struct DownloadTarget {
  std::string directory;
  std::string file_name;
};

enum class DownloadOutcome { Completed, Failed, Cancelled };

struct DownloadEnd {
  std::string url;
  DownloadOutcome outcome = DownloadOutcome::Failed;
  std::string directory;
  std::string file_name;  // the name the file has (Completed) or would have had
  std::string error;      // why it failed, in a few words (empty when Completed)
};

// An error refuses the download; its text says why (the core logs it).
using DownloadHook =
    std::function<std::expected<DownloadTarget, std::string>(const DownloadRequest&)>;
using DownloadEndHook = std::function<void(const DownloadEnd&)>;

// A desktop notification about a download, with one action that opens a folder.
struct DownloadNotice {
  std::string title;
  std::string body;
  std::string action_label;  // empty: no action
  std::string folder;        // what the action opens
};

// What a backend's operating system offers around downloads.
class DownloadServices {
 public:
  virtual ~DownloadServices() = default;
  // The user's download folder (it may not exist yet). UI thread.
  virtual std::expected<std::string, std::string> download_folder() = 0;
  // Whether the engine tells the user of downloads itself (WebView2's flyout),
  // so that a notice would say it twice.
  virtual bool engine_tells_user() const = 0;
  // Shows `notice` with the application's name and icon. UI thread; the
  // action's click comes later, from the notification service.
  virtual std::expected<void, std::string> notify(const DownloadNotice& notice,
                                                  const std::string& app_name,
                                                  const Image& icon) = 0;
};

}  // namespace platform
