// WebView2's DownloadStarting: the page's download is put to the window's
// download event; a refused one is cancelled, an accepted one gets its file's
// path and is left to the engine, whose download flyout shows it to the user
// (Handled stays FALSE). How it ends comes from the download's StateChanged.
#pragma once

#include <string>

#include "platform/win32/engine.hpp"
#include "platform/win32/webview2_sdk.hpp"

namespace platform::win32 {

// `page_url`: the web view's top-level document when the download starts.
HRESULT download_starting(const EngineEvents& on, const std::string& page_url,
                          ICoreWebView2DownloadStartingEventArgs* args);

// The file name at the end of a path the engine proposes ("C:\\Users\\u\\Downloads\\a.pdf").
std::string file_name_of(const std::string& path);

}  // namespace platform::win32
