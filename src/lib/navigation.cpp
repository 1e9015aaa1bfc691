#include "src/lib/navigation.hpp"

#include "src/lib/build_settings.hpp"
#include "src/lib/flags.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/sign_in.hpp"
#include "src/lib/startup.hpp"

namespace talvoro {
namespace {

constexpr std::string_view LOGIN_PATH = "/api/auth/cognito/login";
constexpr std::string_view ADMIN_PATH = "/admin";
constexpr std::string_view ADMIN_PREFIX = "/admin/";
constexpr std::string_view AUTHORIZE_PREFIX = "/oauth2/authorize";
constexpr std::string_view ESCAPE_PATH = "/settings";

// Scheme, host and effective port; an absent host or port only equals an absent one.
bool same_origin(const url::Url& target, const url::Url& origin) {
  return target.scheme() == origin.scheme() && target.has_host() == origin.has_host() &&
         target.hostname() == origin.hostname() &&
         target.effective_port() == origin.effective_port();
}

bool is_admin_path(std::string_view path) {
  return path == ADMIN_PATH || path.starts_with(ADMIN_PREFIX);
}

// The domain itself or a subdomain of it: "evilamazoncognito.com" is neither.
bool on_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool on_sign_in_domain(const url::Url& target, const std::vector<std::string_view>& domains) {
  if (target.scheme() != "https" || !target.has_host()) return false;
  for (std::string_view domain : domains) {
    // An empty entry (a stray ";" in the build setting) names no domain.
    if (!domain.empty() && on_domain(target.hostname(), domain)) return true;
  }
  return false;
}

bool is_outside_scheme(std::string_view scheme) {
  return scheme == "mailto" || scheme == "https" || scheme == "http";
}

}  // namespace

NavigationVerdict classify_navigation(const url::Url& target, const url::Url& app_origin,
                                      const std::vector<std::string_view>& sign_in_domains) {
  if (same_origin(target, app_origin)) {
    if (target.pathname() == LOGIN_PATH) return NavigationVerdict::StartSignIn;
    if (is_admin_path(target.pathname())) return NavigationVerdict::OpenAdminOutside;
    return NavigationVerdict::Show;
  }
  // The hosted sign-in pages stay in the window, but not their authorize
  // endpoint: that one belongs to the system browser's flow.
  if (on_sign_in_domain(target, sign_in_domains) &&
      !target.pathname().starts_with(AUTHORIZE_PREFIX)) {
    return NavigationVerdict::Show;
  }
  return is_outside_scheme(target.scheme()) ? NavigationVerdict::OpenOutside
                                            : NavigationVerdict::Drop;
}

bool allow_navigation(const platform::AppHandle& app, const std::string& target) {
  // The engine hands over URLs it parsed itself; one that does not parse here is
  // cancelled rather than guessed at.
  auto parsed = url::parse(target);
  if (!parsed) return false;
  // What goes to the system is the normalized text, so it is the same URL that
  // was judged (no stray whitespace or control characters pass through).
  switch (classify_navigation(*parsed, app_base_url(), sign_in_domains())) {
    case NavigationVerdict::Show:
      return true;
    case NavigationVerdict::StartSignIn:
      start_desktop_sign_in(app, *parsed);
      return false;
    case NavigationVerdict::OpenAdminOutside:
      (void)app.open_outside(parsed->href());
      escape_blank_window(app);
      return false;
    case NavigationVerdict::OpenOutside:
      (void)app.open_outside(parsed->href());
      return false;
    case NavigationVerdict::Drop:
      return false;
  }
  return false;
}

void handle_new_window(const platform::AppHandle& app, const std::string& target) {
  // "Show" means a page of the web app itself: it would need a window of its
  // own, which there never is; the other verdicts act as for a navigation.
  (void)allow_navigation(app, target);
}

void escape_blank_window(const platform::AppHandle& app) {
  if (PAGE_EVER_LOADED.load()) return;
  // The exchange makes the escape once-only however navigations interleave; it
  // stays used even when no window is found below.
  if (BLANK_RECOVERY_USED.exchange(true)) return;
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  url::Url escape = app_base_url();
  (void)escape.set_pathname(ESCAPE_PATH);
  escape = with_desktop_marker(std::move(escape));
  (void)app.run_on_ui([window = *window, href = escape.href()] {
    if (auto loaded = window.navigate(href); !loaded) {
      write_stderr_line("[talvoro] navigation: the way out of the blank window failed: " +
                        loaded.error());
    }
  });
}

}  // namespace talvoro
