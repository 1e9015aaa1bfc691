// Which navigations the main window may make, and what happens to the others.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.hpp"
#include "url/url.hpp"

namespace talvoro {

// The main window's navigation hook: true lets the navigation go on in the web
// view, false cancels it (after handing the URL to the system, starting the
// desktop sign-in or dropping it). UI thread.
bool allow_navigation(const platform::AppHandle& app, const std::string& target);

// The main window's new-window hook: the target is judged as a main-frame
// navigation would be, and what would be shown in the window is dropped, so a
// page never gets a second window (nor the sign-in without its code challenge).
// UI thread.
void handle_new_window(const platform::AppHandle& app, const std::string& target);

// Once per process, before any page has loaded: sends the main window to the
// settings page so a refused first navigation does not leave it blank.
void escape_blank_window(const platform::AppHandle& app);

// What the policy does with one navigation target, before anything is done.
enum class NavigationVerdict {
  Show,              // stays in the web view
  StartSignIn,       // the web app's login endpoint: desktop sign-in instead
  OpenAdminOutside,  // the web app's admin area: system browser, then the blank-window escape
  OpenOutside,       // another http(s) page or a mail link: system browser or mail program
  Drop,              // any other scheme: cancelled, nothing opened
};

// The decision alone, for a target of an app at `app_origin` (only its scheme,
// host and effective port count) whose hosted sign-in pages live on
// `sign_in_domains`. Pure: looks only at its arguments.
NavigationVerdict classify_navigation(const url::Url& target, const url::Url& app_origin,
                                      const std::vector<std::string_view>& sign_in_domains);

}  // namespace talvoro
