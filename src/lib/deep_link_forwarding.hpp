// Brings callback URLs to the sign-in, from the shell's own start, from deep-link
// events and from second copies of the program.
#pragma once

#include <string>
#include <vector>

#include "platform/core/app.hpp"

namespace talvoro {

// The single-instance callback: a second copy was started; bring the window up.
void on_second_instance(const platform::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// Registers the deep-link listener, then hands the links of this process's own
// start to the sign-in. Called by the setup routine once the main window exists.
void connect_deep_links(const platform::AppHandle& app);

}  // namespace talvoro
