// Downloads as the test plays them: the page's download put to the window,
// its end, and the system's folder and notices.
#include <memory>

#include "platform/headless/headless.hpp"

namespace platform::headless {

void HeadlessDownloads::set_folder(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

void HeadlessDownloads::set_engine_tells_user(bool tells) {
  std::lock_guard lock(mutex_);
  engine_tells_ = tells;
}

// A copy taken under the lock, as notify may be adding to the list on another thread.
std::vector<DownloadNotice> HeadlessDownloads::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

std::expected<std::string, std::string> HeadlessDownloads::download_folder() {
  std::lock_guard lock(mutex_);
  if (!folder_) return std::unexpected(std::string("the test's system has no download folder"));
  return *folder_;
}

bool HeadlessDownloads::engine_tells_user() const {
  std::lock_guard lock(mutex_);
  return engine_tells_;
}

// Keeps the notice alone, without the program's name and icon, and reports success every time.
std::expected<void, std::string> HeadlessDownloads::notify(const DownloadNotice& notice,
                                                           const std::string&, const Image&) {
  std::lock_guard lock(mutex_);
  notices_.push_back(notice);
  return {};
}

std::optional<std::expected<DownloadTarget, std::string>> HeadlessBackend::download(
    const std::string& label, const DownloadRequest& request) {
  // Shared with the task instead of living on this stack: a task that outlasts TIMEOUT still
  // writes its result after this function has returned.
  auto answer = std::make_shared<std::optional<std::expected<DownloadTarget, std::string>>>();
  on_with_window(
      label, [answer, request](WindowSlot& window) { *answer = window.events.download(request); });
  // Two layers: the outer nullopt means the hook gave no answer in time, for want of an open
  // window or a running loop; an error inside is the window's own reply to the download.
  return *answer;
}

void HeadlessBackend::download_ended(const std::string& label, const DownloadEnd& end) {
  on_with_window(label, [end](WindowSlot& window) { window.events.download_ended(end); });
}

}  // namespace platform::headless
