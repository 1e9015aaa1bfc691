// The main window's page-load hook: every page load ends the running capture.
#pragma once

#include <string>

#include "platform/core/app.hpp"
#include "platform/core/backend.hpp"

namespace talvoro {

void on_main_page_load(const platform::AppHandle& app, const std::string& url,
                       platform::PageLoadEvent kind);

// Page-load stop threads that have not ended yet (they are detached; tests wait for them).
int page_load_stops_running();

}  // namespace talvoro
