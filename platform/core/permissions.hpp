// The grant check the bridge makes before any handler runs.
#pragma once

#include <string_view>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/core/context.hpp"

namespace platform {

// '*' matches any run of characters (also none), '?' exactly one; all else literally.
bool glob_match(std::string_view pattern, std::string_view text);

// A remote pattern is an origin ("https://host[:port]"), optionally followed by a
// path glob ("/*"). The page must be of exactly that origin, as the URL parser
// serializes it; without a path glob its path must be "/", with one the glob is
// matched against path, query and fragment together.
bool remote_pattern_matches(std::string_view pattern, std::string_view page_url);

bool is_local_page(std::string_view page_url);

// Whether some grant lets `call.command` run for the calling window and page.
bool call_permitted(const std::vector<Grant>& grants, const Invocation& call);

}  // namespace platform
