// The shell's own page for a web app that cannot be reached: what the user
// sees in place of the engine's error page, and which failures call for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/backend.hpp"
#include "url/url.hpp"

namespace talvoro {

enum class OfflineReason {
  Unreachable,  // no network, no answer, a name that does not resolve
  ServerError,  // the web app answered its start page with a 5xx status
  Unsafe,       // the web app's certificate was not accepted
};

// What the page says: why, the engine's code, where the retry button goes.
struct OfflinePage {
  OfflineReason reason = OfflineReason::Unreachable;
  std::string product_name;  // "TALVORO"
  std::string icon_url;      // a data: URL of the app icon; empty shows none
  std::string code;          // the engine's code, in small type
  std::string retry_url;     // the start URL
};

// The sentences of the page, exactly as shown.
inline constexpr std::string_view UNREACHABLE_TEXT =
    "TALVORO に接続できません。インターネット接続を確認してください。";
inline constexpr std::string_view SERVER_ERROR_TEXT =
    "TALVORO に接続できません。サーバーが応答していません。しばらくしてから再試行してください。";
inline constexpr std::string_view UNSAFE_TEXT =
    "この接続は安全ではありません。TALVORO のサーバーの証明書を確認できなかったため、接続を中止し"
    "ました。";
inline constexpr std::string_view AUTO_RETRY_TEXT =
    "ネットワークが回復したとき、またはしばらくしてから自動的に再試行します。";
inline constexpr std::string_view RETRY_LABEL = "再試行";

// Which failed main-frame loads show the page, given the web app origin:
// a network or TLS failure of a web app document, and a 5xx answer to the
// start page (path "/"). Other origins and other statuses keep the engine's
// (or the web app's own) page.
std::optional<OfflineReason> offline_reason(const platform::LoadFailure& failure,
                                            const url::Url& app_base);

// Text made safe for HTML text and for attribute values in double quotes.
std::string html_escape(std::string_view text);

// A complete document: no script, and a content security policy that allows
// nothing but its own inline style and data: images, so that it can reach no
// server and no bridge whatever it is shown under.
std::string offline_page_html(const OfflinePage& page);

}  // namespace talvoro
