#include "src/lib/downloads.hpp"

#include "platform/core/log.hpp"
#include "src/lib/main_window.hpp"

namespace talvoro {
namespace {

constexpr std::string_view OPEN_FOLDER = "フォルダを開く";

std::string origin_text(const std::string& page_url) {
  auto page = url::parse(page_url);
  if (!page) return "an unknown page";
  const std::string origin = page->origin();
  return origin == "null" ? "a page without an origin (" + std::string(page->scheme()) + ":)"
                          : origin;
}

// The last segment of the URL's path, the name a browser falls back to.
std::string name_from_url(const url::Url& target) {
  if (target.has_opaque_path()) return {};
  const std::string_view path = target.pathname();
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::expected<platform::DownloadTarget, std::string> choose_download_target(
    const url::Url& app_origin, const platform::DownloadRequest& request,
    const std::string& folder) {
  const std::string app = app_origin.origin();
  auto page = url::parse(request.page_url);
  if (!page || page->origin() != app) {
    return std::unexpected("it was started by " + origin_text(request.page_url) +
                           ", not by the web app (" + app + ")");
  }
  auto target = url::parse(request.url);
  if (!target) return std::unexpected("its address is not a URL: " + target.error());
  // A blob is made by a page of its own origin: one of another origin means
  // another site's document (a frame) started the download.
  if (target->scheme() == "blob" && target->origin() != app) {
    return std::unexpected("its blob was made by " + origin_text(request.url) +
                           ", not by the web app (" + app + ")");
  }
  std::string name = request.suggested_name;
  if (name.empty()) name = name_from_url(*target);
  return platform::DownloadTarget{folder, name};
}

std::expected<platform::DownloadTarget, std::string> accept_download(
    const platform::AppHandle& app, const platform::DownloadRequest& request) {
  auto folder = app.download_folder();
  if (!folder) return std::unexpected("there is no download folder: " + folder.error());
  return choose_download_target(app_base_url(), request, *folder);
}

platform::DownloadNotice download_notice(const platform::DownloadEnd& end) {
  switch (end.outcome) {
    case platform::DownloadOutcome::Completed:
      return {"ダウンロードが完了しました",
              end.file_name + " を " + end.directory + " に保存しました。",
              std::string(OPEN_FOLDER), end.directory};
    case platform::DownloadOutcome::Cancelled:
      return {"ダウンロードを中止しました", end.file_name + " は保存されていません。", "", ""};
    case platform::DownloadOutcome::Failed:
      break;
  }
  return {"ダウンロードできませんでした", end.file_name + " を保存できませんでした。", "", ""};
}

void tell_download_end(const platform::AppHandle& app, const platform::DownloadEnd& end) {
  if (app.engine_tells_of_downloads()) return;
  if (auto shown = app.notify_download(download_notice(end)); !shown) {
    platform::log_line("the user could not be told of the download of " + end.url + ": " +
                       shown.error());
  }
}

platform::DownloadHook download_hook(const platform::AppHandle& app) {
  return [app](const platform::DownloadRequest& request) { return accept_download(app, request); };
}

platform::DownloadEndHook download_end_hook(const platform::AppHandle& app) {
  return [app](const platform::DownloadEnd& end) { tell_download_end(app, end); };
}

}  // namespace talvoro
