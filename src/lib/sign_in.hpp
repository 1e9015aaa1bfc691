// Desktop sign-in through the system browser with PKCE (RFC 7636, S256).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/app.hpp"
#include "platform/core/guarded.hpp"
#include "url/url.hpp"

namespace talvoro {

// The code verifier of the sign-in in flight. Held only here and in the two URLs
// built from it; never logged.
struct PendingLogin {
  platform::Mutex mutex;
  std::optional<std::string> verifier PLATFORM_GUARDED_BY(mutex);
};

// Keeps a fresh verifier and opens the login URL with its challenge outside.
void start_desktop_sign_in(const platform::AppHandle& app, const url::Url& login);

// Finishes the pending sign-in with the code of a `talvoro` callback URL by
// loading the exchange endpoint in the main window. Any thread.
void handle_callback(const platform::AppHandle& app, std::string_view callback);

// The pure steps of the two above.

// A PKCE pair: the verifier and its S256 challenge, both 43 base64url characters.
struct PkcePair {
  std::string verifier;
  std::string challenge;
};

// A verifier from 32 bytes of the secure random source. Fails, with no pair at
// all, when that source fails: there is no weaker fallback.
std::expected<PkcePair, std::string> new_pkce_pair();

// base64url(SHA-256(the verifier's ASCII bytes)), unpadded.
std::string code_challenge(std::string_view verifier);

// `login` with client=desktop and then app_challenge=`challenge` appended to its query.
url::Url sign_in_url(url::Url login, std::string_view challenge);

// The web app origin's exchange endpoint with code=`code` and then verifier=`verifier`.
url::Url exchange_url(std::string_view code, std::string_view verifier);

// The value of the first pair whose decoded name is "code" in the query of a
// callback-scheme URL. nullopt for a URL that does not parse, of another scheme,
// or without such a pair. Host and path are not looked at.
std::optional<std::string> callback_code(std::string_view callback);

}  // namespace talvoro
