// Downloads of one window's web view: put to the window's download event
// before anything is written, written under a hidden temporary name in the
// folder it names, moved to the final name (never replacing a file) once
// complete, and reported when they end.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/core/backend.hpp"

namespace platform::gtk {

// Whether a main-frame response is one the engine saves rather than shows: an
// attachment (Content-Disposition), or a successful answer of a type the web
// view cannot show. Such a response is no page load.
bool is_download_response(WebKitResponsePolicyDecision* decision);

// Listens to the context's downloads and takes those of `view`. Downloads under
// way when it goes still end and are reported (they hold their own events).
class WindowDownloads {
 public:
  WindowDownloads(WebKitWebContext* context, WebKitWebView* view, const WindowEvents& events);
  ~WindowDownloads();
  WindowDownloads(const WindowDownloads&) = delete;
  WindowDownloads& operator=(const WindowDownloads&) = delete;

 private:
  static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  void started(WebKitDownload* download);

  WebKitWebContext* context_;
  WebKitWebView* view_;
  decltype(WindowEvents::download) download_;
  decltype(WindowEvents::download_ended) ended_;
  gulong handler_ = 0;
};

}  // namespace platform::gtk
