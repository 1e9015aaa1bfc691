// The main window's downloads: only the web app's own pages save files, into
// the user's download folder under the name the page suggested, and the user
// hears where each one went (unless the engine tells them itself).
#pragma once

#include <expected>
#include <string>

#include "platform/core/app.hpp"
#include "platform/core/download.hpp"
#include "url/url.hpp"

namespace talvoro {

// The decision alone: a download started by a page of `app_origin` (its blob,
// if it is one, made by such a page too) goes into `folder` under its
// suggested name (or the last segment of its URL's path); anything else is
// refused, saying whose page it was. Pure.
std::expected<platform::DownloadTarget, std::string> choose_download_target(
    const url::Url& app_origin, const platform::DownloadRequest& request,
    const std::string& folder);

// The main window's download hook. UI thread.
std::expected<platform::DownloadTarget, std::string> accept_download(
    const platform::AppHandle& app, const platform::DownloadRequest& request);

// What the user is told when a download ends.
platform::DownloadNotice download_notice(const platform::DownloadEnd& end);

// The main window's download end hook: the notice, unless the engine shows
// its own. UI thread.
void tell_download_end(const platform::AppHandle& app, const platform::DownloadEnd& end);

// The two hooks, holding a clone of the handle.
platform::DownloadHook download_hook(const platform::AppHandle& app);
platform::DownloadEndHook download_end_hook(const platform::AppHandle& app);

}  // namespace talvoro
