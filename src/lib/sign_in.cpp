#include "src/lib/sign_in.hpp"

#include <utility>

#include "crypto/crypto.hpp"
#include "src/lib/identity.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/query.hpp"
#include "src/lib/startup.hpp"

namespace talvoro {
namespace {

constexpr size_t VERIFIER_BYTES = 32;
constexpr std::string_view EXCHANGE_PATH = "/api/auth/desktop/exchange";

// The mutex has no poisoned state: a holder that throws releases the lock on
// unwinding and leaves the slot as it was, so "an earlier holder failed" never
// shows here and the slot is always usable.
void store_verifier(PendingLogin& pending, std::string verifier) {
  platform::MutexLock lock(pending.mutex);
  pending.verifier = std::move(verifier);
}

std::optional<std::string> take_verifier(PendingLogin& pending) {
  platform::MutexLock lock(pending.mutex);
  return std::exchange(pending.verifier, std::nullopt);
}

// The code and the verifier go nowhere but into the exchange URL: an error
// text that quotes that URL is logged without them.
struct Secrets {
  std::string code;
  std::string verifier;

  std::string redact(std::string text) const {
    for (const std::string& secret : {verifier, code, form_encoded(code)}) {
      if (secret.empty()) continue;
      for (size_t at = text.find(secret); at != std::string::npos;
           at = text.find(secret, at + HIDDEN.size())) {
        text.replace(at, secret.size(), HIDDEN);
      }
    }
    return text;
  }

 private:
  static constexpr std::string_view HIDDEN = "…";
  static std::string form_encoded(const std::string& value) {
    url::SearchParams pair;
    pair.append("", value);
    return pair.serialize().substr(1);  // without the "=" of the empty name
  }
};

}  // namespace

std::string code_challenge(std::string_view verifier) {
  return crypto::base64url_encode(crypto::sha256(verifier));
}

std::expected<PkcePair, std::string> new_pkce_pair() {
  auto bytes = crypto::random_bytes(VERIFIER_BYTES);
  if (!bytes) return std::unexpected(bytes.error());
  PkcePair pair;
  pair.verifier = crypto::base64url_encode(*bytes);
  pair.challenge = code_challenge(pair.verifier);
  return pair;
}

url::Url sign_in_url(url::Url login, std::string_view challenge) {
  append_query_pair(login, "client", "desktop");
  append_query_pair(login, "app_challenge", challenge);
  return login;
}

url::Url exchange_url(std::string_view code, std::string_view verifier) {
  url::Url exchange = app_base_url();
  (void)exchange.set_pathname(EXCHANGE_PATH);
  append_query_pair(exchange, "code", code);
  append_query_pair(exchange, "verifier", verifier);
  return exchange;
}

std::optional<std::string> callback_code(std::string_view callback) {
  auto url = url::parse(callback);
  if (!url || url->scheme() != CALLBACK_SCHEME) return std::nullopt;
  return url::SearchParams::parse(url->query().value_or("")).get("code");
}

void start_desktop_sign_in(const platform::AppHandle& app, const url::Url& login) {
  // A sign-in whose challenge came from a failed random source is not started at
  // all: nothing is stored and no browser opens.
  auto pair = new_pkce_pair();
  if (!pair) return;
  auto* pending = app.try_state<PendingLogin>();
  if (!pending) return;  // no slot: the callback could never be finished
  store_verifier(*pending, std::move(pair->verifier));
  (void)app.open_outside(sign_in_url(login, pair->challenge).href());
}

void handle_callback(const platform::AppHandle& app, std::string_view callback) {
  auto code = callback_code(callback);
  if (!code) return;  // the pending sign-in, if any, stays as it is
  if (code->find('\0') != std::string::npos) {
    // No engine loads a URL that carries a NUL: the exchange would fail after
    // the verifier was spent. Refused here, the sign-in can still finish.
    write_stderr_line("[talvoro] sign-in: a callback whose code holds a NUL was ignored");
    return;
  }
  auto* pending = app.try_state<PendingLogin>();
  if (!pending) return;
  auto verifier = take_verifier(*pending);
  if (!verifier) return;
  std::string exchange = exchange_url(*code, *verifier).href();
  // The verifier is spent from here on, window or not: a new start is needed.
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  auto handed = app.run_on_ui([window = *window, exchange, secrets = Secrets{*code, *verifier}] {
    if (auto loaded = window.navigate(exchange); !loaded) {
      write_stderr_line("[talvoro] sign-in: the exchange page was not loaded: " +
                        secrets.redact(loaded.error()));
    }
    (void)window.focus();
  });
  if (!handed) {
    write_stderr_line("[talvoro] sign-in: the exchange page was not loaded: " + handed.error());
  }
}

}  // namespace talvoro
