#include "platform/gtk/gtk_window.hpp"

#include "platform/core/origin.hpp"
#include "platform/gtk/context_menu.hpp"
#include "platform/gtk/load_failure.hpp"
#include "platform/gtk/media_dialog.hpp"
#include "platform/gtk/media_permission.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/overlay_icon.hpp"
#include "platform/gtk/pixbuf.hpp"
#include "platform/gtk/refused_scheme.hpp"
#include "platform/gtk/web_context.hpp"

namespace platform::gtk {
namespace {

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

}  // namespace

// Top-level documents only, as initialization scripts require.
void add_main_frame_script(WebKitUserContentManager* scripts, const std::string& source) {
  std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(scripts, script.get());
}

namespace {

std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr fixed(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
  return fixed.get();
}

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

std::string action_uri(WebKitNavigationAction* action) {
  return action ? request_uri(webkit_navigation_action_get_request(action)) : "";
}

gpointer new_weak_ref(GtkWidget* object) {
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, object);
  return ref;
}

void free_weak_ref(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  g_free(ref);
}

}  // namespace

std::expected<std::unique_ptr<GtkWebWindow>, std::string> GtkWebWindow::create(
    const WindowOptions& options, WindowEvents events, const GtkWindowDeps& deps) {
  if (!deps.context || !deps.directory) {
    return std::unexpected(std::string("the UI loop is not running"));
  }
  std::unique_ptr<GtkWebWindow> window(new GtkWebWindow(options, std::move(events), deps));
  window->build(options, deps.context);
  return window;
}

GtkWebWindow::GtkWebWindow(const WindowOptions& options, WindowEvents events,
                           const GtkWindowDeps& deps)
    : label_(options.label),
      base_icon_(options.icon),
      events_(std::move(events)),
      directory_(deps.directory),
      ask_media_(deps.ask_media),
      guarded_(deps.guarded) {}

void GtkWebWindow::build(const WindowOptions& options, WebKitWebContext* context) {
  auto scripts = adopt_ref(webkit_user_content_manager_new());
  // WebKit injects into top-level documents only, as the scripts require.
  for (const auto& script : options.init_scripts) add_main_frame_script(scripts.get(), script);
  scripts_ = add_ref(scripts.get());
  init_scripts_ = options.init_scripts;
  auto settings = make_web_settings();
  // A new widget's reference is floating; sinking it makes it ours.
  gpointer view =
      g_object_new(webkit_web_view_get_type(), "web-context", context, "user-content-manager",
                   scripts.get(), "settings", settings.get(), static_cast<void*>(nullptr));
  view_ = adopt_ref(static_cast<GtkWidget*>((g_object_ref_sink)(view)));

  window_ = add_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto* window = gobject_cast<GtkWindow>(window_.get());
  gtk_window_set_title(window, valid_utf8(options.title).c_str());
  if (options.inner_size.width > 0 && options.inner_size.height > 0) {
    gtk_window_set_default_size(window, static_cast<int>(options.inner_size.width),
                                static_cast<int>(options.inner_size.height));
  }
  if (options.min_inner_size) {
    gtk_widget_set_size_request(view_.get(), static_cast<int>(options.min_inner_size->width),
                                static_cast<int>(options.min_inner_size->height));
  }
  apply_icon(base_icon_);
  gtk_container_add(gobject_cast<GtkContainer>(window_.get()), view_.get());

  auto* web_view = gobject_cast<WebKitWebView>(view_.get());
  directory_id_ =
      directory_->add({web_view, label_, events_.page_call,
                       [this](const NavigationQuery& query) { return judge_request(query); }});
  connect_signals();
  downloads_ = std::make_unique<WindowDownloads>(context, web_view, events_);
  gtk_widget_show_all(window_.get());
  webkit_web_view_load_uri(web_view, options.url.c_str());
}

void GtkWebWindow::connect_signals() {
  connect_signal(window_.get(), "destroy", &GtkWebWindow::on_destroy, this);
  connect_signal(view_.get(), "decide-policy", &GtkWebWindow::on_decide_policy, this);
  connect_signal(view_.get(), "create", &GtkWebWindow::on_create, this);
  connect_signal(view_.get(), "load-changed", &GtkWebWindow::on_load_changed, this);
  connect_signal(view_.get(), "load-failed", &GtkWebWindow::on_load_failed, this);
  connect_signal(view_.get(), "load-failed-with-tls-errors", &GtkWebWindow::on_tls_errors, this);
  connect_signal(view_.get(), "permission-request", &GtkWebWindow::on_permission, this);
  connect_signal(view_.get(), "web-process-terminated", &GtkWebWindow::on_web_process_gone, this);
  limit_context_menu(gobject_cast<WebKitWebView>(view_.get()));
}

GtkWebWindow::~GtkWebWindow() {
  // Our handlers go first: destroying the window must not report a close to
  // the core, which is destroying us.
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (window_) g_signal_handlers_disconnect_by_data(window_.get(), this);
  directory_->remove(directory_id_);
  if (window_ && !destroyed_) gtk_widget_destroy(window_.get());
}

void GtkWebWindow::set_title(const std::string& title) {
  gtk_window_set_title(gobject_cast<GtkWindow>(window_.get()), valid_utf8(title).c_str());
}

// X11 and Wayland have no overlay of a taskbar button: the badge goes onto the
// window icon. The description has nowhere to go.
void GtkWebWindow::set_overlay_icon(const std::optional<OverlayIcon>& overlay) {
  apply_icon(overlay ? composite_badge(base_icon_, overlay->image) : base_icon_);
}

void GtkWebWindow::apply_icon(const Image& icon) {
  auto pixbuf = to_pixbuf(icon);
  gtk_window_set_icon(gobject_cast<GtkWindow>(window_.get()), pixbuf.get());
}

void GtkWebWindow::unminimize() {
  gtk_window_deiconify(gobject_cast<GtkWindow>(window_.get()));
}

void GtkWebWindow::focus() {
  gtk_window_present(gobject_cast<GtkWindow>(window_.get()));
}

std::expected<void, std::string> GtkWebWindow::navigate(const std::string& url) {
  restore_scripts();
  webkit_web_view_load_uri(gobject_cast<WebKitWebView>(view_.get()), url.c_str());
  return {};
}

void GtkWebWindow::reload() {
  restore_scripts();
  webkit_web_view_reload(gobject_cast<WebKitWebView>(view_.get()));
}

void GtkWebWindow::report(const std::vector<PageLoadTracker::Event>& events) {
  for (const auto& [uri, kind] : events) {
    if (events_.page_load) events_.page_load(uri, kind);
  }
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  guarded("closing a window", [&] { from_data<GtkWebWindow>(self)->closed(); });
}

void GtkWebWindow::closed() {
  destroyed_ = true;
  directory_->remove(directory_id_);
  auto closed = events_.closed;
  if (closed) closed();  // the core may destroy this window here; nothing of it is used after
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  bool handled = false;
  guarded("a navigation decision", [&] {
    auto* window = from_data<GtkWebWindow>(self);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        handled = window->navigation_action(gobject_cast<WebKitNavigationPolicyDecision>(decision));
        break;
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        handled = window->new_window_action(gobject_cast<WebKitNavigationPolicyDecision>(decision));
        break;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        handled = window->response(gobject_cast<WebKitResponsePolicyDecision>(decision));
        break;
      default:
        break;
    }
  });
  return handled ? TRUE : FALSE;
}

bool GtkWebWindow::navigation_action(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  const std::string uri = action_uri(action);
  restore_scripts();
  if (hook_point_for(uri) == HookPoint::AtResponse) {
    const bool redirect = action && webkit_navigation_action_is_redirect(action);
    pending_.expect(uri, redirect ? RequestStep::Redirect : RequestStep::First);
    return false;
  }
  const bool user = action && webkit_navigation_action_is_user_gesture(action);
  if (allows({uri, false, user})) return false;
  webkit_policy_decision_ignore(gobject_cast<WebKitPolicyDecision>(decision));
  return true;
}

bool GtkWebWindow::new_window_action(WebKitNavigationPolicyDecision* decision) {
  // Ignored here, the request never becomes a "create" as well.
  webkit_policy_decision_ignore(gobject_cast<WebKitPolicyDecision>(decision));
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  if (events_.new_window) {
    events_.new_window(
        {action_uri(action), action && webkit_navigation_action_is_user_gesture(action)});
  }
  return true;
}

bool GtkWebWindow::response(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  WebKitURIResponse* answer = webkit_response_policy_decision_get_response(decision);
  const char* uri = answer ? webkit_uri_response_get_uri(answer) : nullptr;
  const std::string target =
      uri ? uri : request_uri(webkit_response_policy_decision_get_request(decision));
  // Refused at its redirect already: the load is being stopped.
  if (!refused_.empty() && target == refused_) {
    webkit_policy_decision_ignore(gobject_cast<WebKitPolicyDecision>(decision));
    return true;
  }
  // Asked already before the request went out: not again.
  const bool judged = target == judged_;
  judged_.clear();
  const bool allowed = judged || allows({target, false, false});
  if (allowed && answer && webkit_uri_response_get_status_code(answer) >= 400 &&
      http_error(decision, target, webkit_uri_response_get_status_code(answer))) {
    return true;
  }
  // Saved instead of shown: the page stays, and no page load is reported (the
  // load ends without a document, as a refused one does).
  if (allowed && is_download_response(decision)) {
    report(loads_.main_response(target, false));
    webkit_policy_decision_download(gobject_cast<WebKitPolicyDecision>(decision));
    return true;
  }
  if (!allowed) webkit_policy_decision_ignore(gobject_cast<WebKitPolicyDecision>(decision));
  if (allowed && target == error_page_for_) error_page_for_.clear();  // it answers now
  report(loads_.main_response(target, allowed));
  return !allowed;
}

bool GtkWebWindow::allows(const NavigationRequest& request) const {
  return !events_.navigation || events_.navigation(request);
}

bool GtkWebWindow::judge_request(const NavigationQuery& query) {
  if (!pending_.take(query.uri, query.step)) return true;  // not a navigation the engine began
  const bool allowed = allows({query.uri, query.step == RequestStep::Redirect, false});
  judged_ = allowed ? query.uri : std::string();
  return allowed;
}

void GtkWebWindow::load_started() {
  loads_.load_started();
  refused_.clear();
  // The web view still shows the old URI here; the main frame's navigation is
  // the one let through last.
  first_hop_ = pending_.latest(RequestStep::First).value_or("");
  first_hop_judged_ = false;
}

// Without the web-process module nothing judges a redirect before its request:
// the main frame's redirect signal is the first moment the hop is known (the
// navigation action does not say which frame it is for). The hop and, once,
// the navigation's first URL (whose response was the redirect) go to the hook;
// a refusal stops the load before any document of it is shown.
void GtkWebWindow::redirected(const std::string& target) {
  if (!first_hop_judged_ && !first_hop_.empty()) {
    first_hop_judged_ = true;
    if (!allows({first_hop_, false, false})) return refuse_load(target);
  }
  first_hop_judged_ = true;
  if (!allows({target, true, false})) return refuse_load(target);
  judged_ = target;  // its response is not asked about again
}

void GtkWebWindow::refuse_load(const std::string& target) {
  refused_ = target;
  report(loads_.main_response(target, false));
  // Stopped from the main loop, not from inside WebKit's own load signal.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        GObjectPtr<GObject> view(
            static_cast<GObject*>(g_weak_ref_get(static_cast<GWeakRef*>(data))));
        if (view) webkit_web_view_stop_loading(gobject_cast<WebKitWebView>(view.get()));
        return G_SOURCE_REMOVE;
      },
      new_weak_ref(view_.get()), free_weak_ref);
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // window.open and the like: the shell never opens a second window.
  guarded("a new-window request", [&] {
    auto* window = from_data<GtkWebWindow>(self);
    if (window->events_.new_window) {
      window->events_.new_window(
          {action_uri(action), action && webkit_navigation_action_is_user_gesture(action)});
    }
  });
  return nullptr;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  guarded("a page load", [&] {
    auto* window = from_data<GtkWebWindow>(self);
    if (event == WEBKIT_LOAD_STARTED) {
      window->failed_load_ending_ = false;
      window->load_started();
    }
    if (event == WEBKIT_LOAD_REDIRECTED && !window->guarded_) {
      const char* target = webkit_web_view_get_uri(view);
      window->redirected(target ? target : "");
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    // An answer given for this load counts for this load only.
    window->judged_.clear();
    // WebKit ends a load that failed with a Finished of its own. The failure
    // has been told already; what takes its place (WebKit's error page, the
    // core's content) is a load of its own, below.
    if (std::exchange(window->failed_load_ending_, false)) return;
    const char* uri = webkit_web_view_get_uri(view);
    const std::string now = uri ? uri : "";
    // WebKit's error page for a load reported Failed comes as a load of its
    // own, under the failing URL (and may take the place of a navigation begun
    // meanwhile): it is part of the failure, never a page that Finished.
    if (!window->error_page_for_.empty() && now == window->error_page_for_) {
      window->error_page_for_.clear();
      window->loads_.load_failed(now);
      return;
    }
    auto events = window->loads_.load_finished(now);
    if (!events.empty()) window->error_page_for_.clear();  // a real page came instead
    window->report(events);
  });
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                      GError* error, gpointer self) {
  bool handled = false;
  guarded("a failed page load", [&] {
    handled = from_data<GtkWebWindow>(self)->load_failed(failing_uri ? failing_uri : "", error);
  });
  return handled ? TRUE : FALSE;
}

// A main-frame load that failed before any response (a site that does not
// answer) was never put to the navigation hook, which judges responses: ask it
// now. When it refuses, the page that had the link stays and no error page shows.
bool GtkWebWindow::load_failed(const std::string& uri, const GError* error) {
  // Refused before its request went out: the hook has had its say.
  if (is_refusal(uri.c_str(), error)) {
    report(loads_.main_response(uri, false));
    return true;
  }
  // Our own cancellations (a refused response, a stop, a newer load) are not
  // failures: the load is either refused or replaced.
  if (error &&
      (error->domain == webkit_policy_error_quark() ||
       g_error_matches(error, webkit_network_error_quark(), WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return false;
  }
  // libsoup 3 may report a cancellation as GIO's own, which WebKit would show
  // as an error page of its own ("Operation was cancelled") over the page. The
  // document before stays, and the load was none that finished: WebKit ends it
  // with a Finished all the same (seen for a retry of an untrusted certificate
  // on a loaded machine, where the certificate's failure came as this).
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    report(loads_.main_response(uri, false));
    return true;
  }
  // Asked already before its request went out (the navigation guard): not again.
  const bool asked = !judged_.empty() && judged_ == uri;
  if (!loads_.judged() && !asked && events_.navigation && !allows({uri, false, false})) {
    report(loads_.main_response(uri, false));
    return true;
  }
  // The load is over, and it did not load: the core's content, or else
  // WebKit's error page, comes in its place.
  report(loads_.load_failed(uri));
  error_page_for_ = uri;
  failed_load_ending_ = true;
  if (std::exchange(failure_reported_for_, std::string()) == uri) return false;
  return report_failure(failure_of(uri, error));
}

gboolean GtkWebWindow::on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                     gpointer self) {
  guarded("a permission request", [&] {
    auto* window = from_data<GtkWebWindow>(self);
    const char* uri = webkit_web_view_get_uri(view);
    const auto what = permission_request_of(request, origin_of(uri ? uri : "").value_or(""));
    auto settle = settle_for(request);
    if (!window->events_.permission) return settle(false);
    window->events_.permission(what, std::move(settle));
  });
  return TRUE;
}

void GtkWebWindow::ask_permission(const PermissionRequest& request, PermissionAnswer answer) {
  const MediaPrompt& ask =
      ask_media_ ? ask_media_ : dialog_prompt(gobject_cast<GtkWindow>(window_.get()));
  ask(media_access_of(request), std::move(answer));
}

void GtkWebWindow::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self) {
  guarded("a web process ending", [&] { from_data<GtkWebWindow>(self)->web_process_gone(reason); });
}

void GtkWebWindow::web_process_gone(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // we asked for it
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  auto gone = events_.renderer_gone;  // a copy: the core may reload from it
  if (gone) gone(why);
}

}  // namespace platform::gtk
