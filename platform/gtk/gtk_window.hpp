// One native window with its web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/core/page_load_tracker.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/window_directory.hpp"

namespace platform::gtk {

// What a window takes from its backend.
struct GtkWindowDeps {
  WebKitWebContext* context = nullptr;
  std::shared_ptr<WindowDirectory> directory;
  MediaPrompt ask_media;  // empty: the native dialog
  bool guarded = false;   // the navigation guard runs
};

class GtkWebWindow final : public BackendWindow {
 public:
  // UI thread. Shows the window and starts loading options.url.
  static std::expected<std::unique_ptr<GtkWebWindow>, std::string> create(
      const WindowOptions& options, WindowEvents events, const GtkWindowDeps& deps);
  GtkWebWindow(const GtkWebWindow&) = delete;
  GtkWebWindow& operator=(const GtkWebWindow&) = delete;
  ~GtkWebWindow() override;

  void set_title(const std::string& title) override;
  void set_overlay_icon(const std::optional<OverlayIcon>& overlay) override;
  void unminimize() override;
  void focus() override;
  std::expected<void, std::string> navigate(const std::string& url) override;
  void reload() override;
  void ask_permission(const PermissionRequest& request, PermissionAnswer answer) override;
  std::expected<void, std::string> show_alternate_content(const std::string& url,
                                                          const std::string& html) override;

 private:
  GtkWebWindow(const WindowOptions& options, WindowEvents events, const GtkWindowDeps& deps);
  void build(const WindowOptions& options, WebKitWebContext* context);
  void connect_signals();
  void apply_icon(const Image& icon);
  void report(const std::vector<PageLoadTracker::Event>& events);

  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                                 GError* error, gpointer self);
  bool load_failed(const std::string& uri, const GError* error);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                gpointer self);
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer self);

  bool navigation_action(WebKitNavigationPolicyDecision* decision);
  bool new_window_action(WebKitNavigationPolicyDecision* decision);
  bool response(WebKitResponsePolicyDecision* decision);
  bool judge_request(const NavigationQuery& query);
  void load_started();
  void redirected(const std::string& target);
  void refuse_load(const std::string& target);
  // Puts a main-frame navigation to the core's hook.
  bool allows(const NavigationRequest& request) const;
  void closed();
  void web_process_gone(WebKitWebProcessTerminationReason reason);

  // Failed loads and the core's content in their place (gtk_window_failures.cpp).
  static gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri,
                                GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                gpointer self);
  // Tells the core; true when it put its own content in place of the engine's.
  bool report_failure(const LoadFailure& failure);
  // A main-frame response with an HTTP error status: true when the core's
  // content replaces it (the response is then ignored).
  bool http_error(WebKitResponsePolicyDecision* decision, const std::string& target,
                  unsigned status);
  // The initialization scripts are kept out of the core's content; any other
  // load gets them back before it starts.
  void restore_scripts();

  std::string label_;
  Image base_icon_;
  WindowEvents events_;
  std::shared_ptr<WindowDirectory> directory_;
  MediaPrompt ask_media_;
  bool guarded_ = false;  // the web-process module judges requests before they go out
  uint64_t directory_id_ = 0;
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<GtkWidget> view_;
  bool destroyed_ = false;
  PageLoadTracker loads_;
  PendingNavigations pending_;
  std::string judged_;     // the URI last let through before its request was sent
  std::string first_hop_;  // the URL the main frame's current load began with
  bool first_hop_judged_ = false;
  std::string refused_;         // the redirect target of the current load the hook refused
  std::string error_page_for_;  // the URL of the load reported Failed whose error page comes next
  // The current load was reported Failed: its own Finished is still to come.
  bool failed_load_ending_ = false;
  std::unique_ptr<WindowDownloads> downloads_;
  GObjectPtr<WebKitUserContentManager> scripts_;
  std::vector<std::string> init_scripts_;
  bool scripts_removed_ = false;      // while the core's content shows
  bool reporting_failure_ = false;    // inside report_failure
  bool alternate_requested_ = false;  // the core answered the failure with content
  bool alternate_later_ = false;      // inside a response decision or a TLS failure
  std::string failure_reported_for_;  // a TLS failure told already; its load-failed follows
};

}  // namespace platform::gtk
