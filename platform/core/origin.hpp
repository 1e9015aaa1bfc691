// Origins as the URL Standard serializes them, which is also how engines write
// a request's Origin header ("https://app.example", "http://127.0.0.1:8080").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// nullopt for text that is not an absolute URL and for opaque origins (data:,
// about:blank, file: and the like).
std::optional<std::string> origin_of(std::string_view url);

}  // namespace platform
