#include "platform/win32/download_path.hpp"

// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on

#include "platform/core/download_files.hpp"
#include "platform/core/log.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {

std::optional<std::string> download_path_for(const WindowEvents& events,
                                             const DownloadRequest& request) {
  if (!events.download) return std::nullopt;
  auto target = events.download(request);
  if (!target) return std::nullopt;  // the core has said why
  auto name = free_name_in(target->directory, target->file_name);
  if (!name) {
    log_line("[platform] the download of " + request.url + " has no free name: " + name.error());
    return std::nullopt;
  }
  const std::string& folder = target->directory;
  const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
  return folder + (separated ? "" : "\\") + *name;
}

std::expected<std::string, std::string> Win32DownloadServices::download_folder() {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr)) {
    ::CoTaskMemFree(path);
    return std::unexpected(hresult_text("the Downloads folder is not known", hr));
  }
  std::string folder = to_utf8(path);
  ::CoTaskMemFree(path);
  return folder;
}

std::expected<void, std::string> Win32DownloadServices::notify(const DownloadNotice&,
                                                               const std::string&, const Image&) {
  return std::unexpected(std::string("the engine's download flyout tells the user"));
}

}  // namespace platform::win32
