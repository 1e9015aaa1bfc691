// The main window's page-load hook: every page load ends the running capture.
#pragma once

#include <string>

#include "platform/core/app.hpp"
#include "platform/core/backend.hpp"

namespace talvoro {

void on_main_page_load(const platform::AppHandle& app, const std::string& url,
                       platform::PageLoadEvent kind);

}  // namespace talvoro
