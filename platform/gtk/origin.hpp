// Origins as the engine serializes them, so that they compare equal to the
// Origin header WebKit puts on a page's requests.
#pragma once

#include <optional>
#include <string>

namespace platform::gtk {

// nullopt for a missing URI and for opaque origins (data:, about:blank, ...).
std::optional<std::string> origin_of(const char* uri);

}  // namespace platform::gtk
