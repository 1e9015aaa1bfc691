// Desktop sign-in through the system browser with PKCE (RFC 7636, S256).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/app.hpp"
#include "url/url.hpp"

namespace talvoro {

// The code verifier of the sign-in in flight. Held only here and in the two URLs
// built from it; never logged.
struct PendingLogin {
  std::mutex mutex;
  std::optional<std::string> verifier;
};

// Keeps a fresh verifier and opens the login URL with its challenge outside.
void start_desktop_sign_in(const platform::AppHandle& app, const url::Url& login);

// Finishes the pending sign-in with the code of a `talvoro` callback URL by
// loading the exchange endpoint in the main window. Any thread.
void handle_callback(const platform::AppHandle& app, std::string_view callback);

}  // namespace talvoro
