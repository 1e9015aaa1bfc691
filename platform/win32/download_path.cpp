/*
 * Picks the file a download is written to and keeps that path reserved until the download ends.
 * download_path_for asks the window's download event for a folder and a name, passes over names in
 * the shared set of promised paths, and adds the path it returns. download_path_done must later be
 * given that same path to take it out again. The service class supplies the system's Downloads
 * folder and declines notices.
 */
#include "platform/win32/download_path.hpp"

// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on

#include <set>

#include "platform/core/download_files.hpp"
#include "platform/core/log.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {

namespace {

std::string join(const std::string& folder, const std::string& name) {
  const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
  return folder + (separated ? "" : "\\") + name;
}

// Names on Windows are the same in any case.
std::wstring key_of(const std::string& path) {
  std::wstring key = to_wide(path);
  if (!key.empty()) ::CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

// The paths of downloads under way, in every window (UI thread only).
std::set<std::wstring>& promised() {
  static std::set<std::wstring> paths;
  return paths;
}

}  // namespace

std::optional<std::string> download_path_for(const WindowEvents& events,
                                             const DownloadRequest& request) {
  if (!events.download) return std::nullopt;
  auto target = events.download(request);
  if (!target) return std::nullopt;  // the core has said why
  const std::string& folder = target->directory;
  // A running download may have no file at its final path yet, so the promised set has to be asked
  // as well, or two downloads could get one name.
  auto name = free_name_in(folder, target->file_name, [&](const std::string& candidate) {
    return promised().contains(key_of(join(folder, candidate)));
  });
  if (!name) {
    log_line("[platform] the download of " + request.url + " has no free name: " + name.error());
    return std::nullopt;
  }
  std::string path = join(folder, *name);
  promised().insert(key_of(path));
  return path;
}

void download_path_done(const std::string& path) {
  promised().erase(key_of(path));
}

std::expected<std::string, std::string> Win32DownloadServices::download_folder() {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path);
  // The caller has to free the string whether or not the call succeeded, so both ways out do;
  // CoTaskMemFree accepts null.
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
