#include "platform/gtk/downloads.hpp"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/core/download_files.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

std::string header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

bool is_attachment(SoupMessageHeaders* headers) {
  if (!headers) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  GCharPtr owned(disposition);
  return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// One download, from the engine's first word to its end. Lives as long as the
// download object (its data), which the job keeps alive until the end.
struct Job {
  decltype(WindowEvents::download) decide;
  decltype(WindowEvents::download_ended) ended;
  std::string page_url;
  std::string url;
  DownloadTarget target;
  std::string partial;  // the file being written, once there is one
  bool accepted = false;
  bool refused = false;
  bool failed = false;
  bool cancelled = false;
  std::string error;
  GObjectPtr<WebKitDownload> keep;  // released at the end

  void report(DownloadOutcome outcome, std::string why) {
    if (ended) ended(DownloadEnd{url, outcome, target.directory, target.file_name, std::move(why)});
  }
  void remove_partial() {
    if (!partial.empty()) g_unlink(partial.c_str());
    partial.clear();
  }
};

Job* job_of(gpointer data) {
  return from_data<Job>(data);
}

void delete_job(gpointer data) {
  delete job_of(data);
}

// The document that started it: a navigation's request carries its page as
// referrer; a blob or data link carries none, and is the window's page's (or,
// for a blob, its URL says whose it is).
std::string page_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string referrer =
      request ? header(webkit_uri_request_get_http_headers(request), "Referer") : "";
  if (!referrer.empty()) return referrer;
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  guarded("a download's destination", [&] {
    Job& job = *job_of(data);
    auto target = job.decide ? job.decide({job.page_url, job.url, suggested ? suggested : ""})
                             : std::unexpected(std::string("nobody takes downloads"));
    if (!target) {
      job.refused = true;  // the core has said why
      return webkit_download_cancel(download);
    }
    job.target = *target;
    job.accepted = true;
    if (g_mkdir_with_parents(job.target.directory.c_str(), 0755) != 0) {
      job.error = "cannot create the folder " + job.target.directory + ": " + g_strerror(errno);
      job.failed = true;
      return webkit_download_cancel(download);
    }
    auto partial = create_partial_file(job.target.directory);
    if (!partial) {
      job.error = partial.error();
      job.failed = true;
      return webkit_download_cancel(download);
    }
    job.partial = *partial;
    // The file is ours (made for this download just now): the engine may write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, job.partial.c_str());
  });
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  guarded("a failed download", [&] {
    Job& job = *job_of(data);
    if (job.failed) return;  // our own cancellation, for a reason already kept
    job.failed = true;
    job.cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                    WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) != FALSE;
    job.error = error ? error->message : "the engine gave no reason";
  });
}

// WebKit finishes a download whose connection closed early as complete: a
// transfer shorter than the length the server announced (without a content
// coding, which changes the length) is a failed one.
std::optional<std::string> cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return std::nullopt;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  const std::string coding =
      header(webkit_uri_response_get_http_headers(response), "Content-Encoding");
  if (announced == 0 || !(coding.empty() || g_ascii_strcasecmp(coding.c_str(), "identity") == 0)) {
    return std::nullopt;
  }
  const guint64 received = webkit_download_get_received_data_length(download);
  if (received >= announced) return std::nullopt;
  return "the transfer ended after " + std::to_string(received) + " of " +
         std::to_string(announced) + " bytes";
}

// Comes last, also after `failed`.
void on_finished(WebKitDownload* download, gpointer data) {
  guarded("a finished download", [&] {
    Job& job = *job_of(data);
    auto keep = std::move(job.keep);  // the download may go once this returns
    if (!job.accepted) {
      // Failed before its response: never put to the window, so nobody else says it.
      if (!job.refused && job.failed) {
        log_line("[platform] the download of " + job.url + " failed before it began: " + job.error);
      }
      return job.remove_partial();
    }
    if (!job.failed) {
      if (auto short_by = cut_short(download)) {
        job.failed = true;
        job.error = *short_by;
      }
    }
    if (job.failed) {
      job.remove_partial();
      return job.report(job.cancelled ? DownloadOutcome::Cancelled : DownloadOutcome::Failed,
                        job.error);
    }
    auto moved = move_without_replacing(job.partial, job.target.directory, job.target.file_name);
    if (!moved) {
      job.remove_partial();
      return job.report(DownloadOutcome::Failed, moved.error());
    }
    job.partial.clear();
    job.target.file_name = *moved;
    job.report(DownloadOutcome::Completed, "");
  });
}

}  // namespace

bool is_download_response(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (!response) return false;
  if (is_attachment(webkit_uri_response_get_http_headers(response))) return true;
  const guint status = webkit_uri_response_get_status_code(response);
  // Only a document: an error answer or an empty one is no file.
  const bool document =
      status == 0 || (status >= 200 && status < 300 && status != 204 && status != 205);
  return document && !webkit_response_policy_decision_is_mime_type_supported(decision);
}

WindowDownloads::WindowDownloads(WebKitWebContext* context, WebKitWebView* view,
                                 const WindowEvents& events)
    : context_(context), view_(view), download_(events.download), ended_(events.download_ended) {
  handler_ = connect_signal(context_, "download-started", &WindowDownloads::on_started, this);
}

WindowDownloads::~WindowDownloads() {
  if (handler_) g_signal_handler_disconnect(context_, handler_);
}

void WindowDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  guarded("a download", [&] { from_data<WindowDownloads>(self)->started(download); });
}

void WindowDownloads::started(WebKitDownload* download) {
  // Not a page's: nothing could have asked for it, and it would be saved unasked.
  if (!webkit_download_get_web_view(download)) {
    log_line("[platform] a download of no window is cancelled");
    return webkit_download_cancel(download);
  }
  if (webkit_download_get_web_view(download) != view_) return;  // another window's
  auto job = std::make_unique<Job>();
  job->decide = download_;
  job->ended = ended_;
  job->page_url = page_of(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  job->url = uri ? uri : "";
  job->keep = add_ref(download);
  Job* raw = job.release();
  g_object_set_data_full(gobject_cast<GObject>(download), "platform-download-job", raw,
                         &delete_job);
  connect_signal(download, "decide-destination", &on_decide_destination, raw);
  connect_signal(download, "failed", &on_failed, raw);
  connect_signal(download, "finished", &on_finished, raw);
}

}  // namespace platform::gtk
