// Which navigations the main window may make, and what happens to the others.
#pragma once

#include <string>

#include "platform/core/app.hpp"

namespace talvoro {

// The main window's navigation hook: true lets the navigation go on in the web
// view, false cancels it (after handing the URL to the system, starting the
// desktop sign-in or dropping it). UI thread.
bool allow_navigation(const platform::AppHandle& app, const std::string& target);

// Once per process, before any page has loaded: sends the main window to the
// settings page so a refused first navigation does not leave it blank.
void escape_blank_window(const platform::AppHandle& app);

}  // namespace talvoro
