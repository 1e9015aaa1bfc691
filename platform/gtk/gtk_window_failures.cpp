// A window's failed main-frame loads: what the core is told, and the core's
// own content in place of WebKit's error page (webkit_web_view_load_alternate_html,
// under the failing URL, so the address stays the one that failed).
#include <memory>
#include <utility>

#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/load_failure.hpp"

namespace platform::gtk {
namespace {

struct AlternateLoad {
  GWeakRef view;
  std::string url;
  std::string html;
};

void load_alternate_html(WebKitWebView* view, const std::string& url, const std::string& html) {
  webkit_web_view_load_alternate_html(view, html.c_str(), url.c_str(), nullptr);
}

// From the main loop, once the engine's signal that asked for it is over.
void load_alternate_later(GtkWidget* view, std::string url, std::string html) {
  auto owned = std::make_unique<AlternateLoad>();
  owned->url = std::move(url);
  owned->html = std::move(html);
  // GLib owns it from here: the destroy notify below deletes it.
  AlternateLoad* load = owned.release();
  g_weak_ref_init(&load->view, view);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<AlternateLoad*>(data);
        GObjectPtr<GObject> alive(static_cast<GObject*>(g_weak_ref_get(&pending->view)));
        if (alive)
          load_alternate_html(gobject_cast<WebKitWebView>(alive.get()), pending->url,
                              pending->html);
        return G_SOURCE_REMOVE;
      },
      load,
      [](gpointer data) {
        std::unique_ptr<AlternateLoad> pending(static_cast<AlternateLoad*>(data));
        g_weak_ref_clear(&pending->view);
      });
}

std::string tls_flag_names(GTlsCertificateFlags errors) {
  static constexpr std::pair<GTlsCertificateFlags, const char*> NAMES[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "UNKNOWN_CA"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "BAD_IDENTITY"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "NOT_ACTIVATED"},
      {G_TLS_CERTIFICATE_EXPIRED, "EXPIRED"},
      {G_TLS_CERTIFICATE_REVOKED, "REVOKED"},
      {G_TLS_CERTIFICATE_INSECURE, "INSECURE"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "GENERIC_ERROR"},
  };
  std::string names;
  for (const auto& [flag, name] : NAMES) {
    if ((errors & flag) == 0) continue;
    if (!names.empty()) names += "|";
    names += name;
  }
  return names.empty() ? "0" : names;
}

}  // namespace

LoadFailure failure_of(const std::string& uri, const GError* error) {
  LoadFailure failure{uri, LoadFailureKind::Network, "", 0};
  if (!error) {
    failure.code = "unknown error";
    return failure;
  }
  // A certificate refused where no TLS signal came first.
  if (error->domain == G_TLS_ERROR) failure.kind = LoadFailureKind::Tls;
  failure.code = std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code);
  if (error->message && *error->message) failure.code += ": " + std::string(error->message);
  return failure;
}

LoadFailure tls_failure_of(const std::string& uri, GTlsCertificateFlags errors) {
  return {uri, LoadFailureKind::Tls, "GTlsCertificateFlags " + tls_flag_names(errors), 0};
}

bool GtkWebWindow::report_failure(const LoadFailure& failure) {
  if (!events_.load_failed) return false;
  alternate_requested_ = false;
  reporting_failure_ = true;
  auto told = events_.load_failed;  // a copy: the core may act on this window from it
  told(failure);
  reporting_failure_ = false;
  return std::exchange(alternate_requested_, false);
}

std::expected<void, std::string> GtkWebWindow::show_alternate_content(const std::string& url,
                                                                      const std::string& html) {
  // The content is the core's, not the page's: no initialization script (the
  // bridge among them) runs in it. Any other load puts them back first.
  if (!scripts_removed_) {
    webkit_user_content_manager_remove_all_scripts(scripts_.get());
    scripts_removed_ = true;
  }
  if (reporting_failure_) alternate_requested_ = true;
  // Its own load ends under `url`, which is no page that Finished.
  error_page_for_ = url;
  if (alternate_later_) {
    load_alternate_later(view_.get(), url, html);
  } else {
    load_alternate_html(gobject_cast<WebKitWebView>(view_.get()), url, html);
  }
  return {};
}

// The content's own load asks no navigation decision of WebKit; every other
// load does, or comes through navigate or reload.
void GtkWebWindow::restore_scripts() {
  if (!scripts_removed_) return;
  scripts_removed_ = false;
  for (const auto& script : init_scripts_) add_main_frame_script(scripts_.get(), script);
}

// An HTTP error answered the main frame's document. The core decides: its
// content, and the response is never shown; or the document loads as usual.
bool GtkWebWindow::http_error(WebKitResponsePolicyDecision* decision, const std::string& target,
                              unsigned status) {
  alternate_later_ = true;
  const bool replaced = report_failure(
      {target, LoadFailureKind::HttpStatus, "HTTP " + std::to_string(status), status});
  alternate_later_ = false;
  if (!replaced) return false;
  webkit_policy_decision_ignore(gobject_cast<WebKitPolicyDecision>(decision));
  report(loads_.load_failed(target));
  failed_load_ending_ = true;
  return true;
}

// WebKit's policy is to fail the load: a certificate it does not trust is
// never accepted here (no exception is ever allowed for a host).
gboolean GtkWebWindow::on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate*,
                                     GTlsCertificateFlags errors, gpointer self) {
  bool handled = false;
  guarded("a certificate that was not accepted", [&] {
    auto* window = from_data<GtkWebWindow>(self);
    window->failed_load_ending_ = true;
    const std::string uri = failing_uri ? failing_uri : "";
    window->report(window->loads_.load_failed(uri));
    window->error_page_for_ = uri;
    // WebKit is still failing this load: a load begun from here is cancelled
    // with it, so the content loads once the signal is over.
    window->alternate_later_ = true;
    handled = window->report_failure(tls_failure_of(uri, errors));
    window->alternate_later_ = false;
    // Not replaced: WebKit goes on to load-failed and its error page, which
    // must not tell the core a second time.
    if (!handled) window->failure_reported_for_ = uri;
  });
  return handled ? TRUE : FALSE;
}

}  // namespace platform::gtk
