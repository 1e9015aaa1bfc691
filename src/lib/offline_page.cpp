/*
 * Decides whether a failed load gets the shell's own page and writes that page as one
 * self-contained HTML string. offline_reason maps the failure to a reason or to nothing; the
 * caller puts the reason into an OfflinePage, and offline_page_html picks the matching sentence
 * from it. Values taken from the OfflinePage go through html_escape before they enter the markup.
 */
#include "src/lib/offline_page.hpp"

namespace talvoro {
namespace {

// The same origin test as the navigation policy's: scheme, host and port.
bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() &&
         a.effective_port() == b.effective_port();
}

std::string_view sentence(OfflineReason reason) {
  switch (reason) {
    case OfflineReason::ServerError:
      return SERVER_ERROR_TEXT;
    case OfflineReason::Unsafe:
      return UNSAFE_TEXT;
    case OfflineReason::Unreachable:
      break;
  }
  // Unreachable leaves the switch to end here, so a value outside the enumeration also gets a
  // sentence.
  return UNREACHABLE_TEXT;
}

constexpr std::string_view STYLE =
    "html,body{margin:0;height:100%;background:#f6f7f9;color:#1f2329;"
    "font-family:'Noto Sans CJK JP','Hiragino Sans','Yu Gothic UI','Meiryo',sans-serif}"
    "main{box-sizing:border-box;max-width:760px;margin:0 auto;padding:96px 24px;text-align:center}"
    ".brand{display:flex;align-items:center;justify-content:center;gap:12px;margin-bottom:32px}"
    ".brand img{width:48px;height:48px}"
    ".brand span{font-size:28px;font-weight:700;letter-spacing:.04em}"
    "h1{font-size:20px;font-weight:600;line-height:1.6;margin:0 0 16px;text-wrap:balance}"
    "p{font-size:14px;line-height:1.7;margin:0 0 24px;color:#4b5260}"
    ".retry{display:inline-block;margin-top:8px;padding:10px "
    "32px;border-radius:6px;background:#2f6fed;"
    "color:#fff;font-size:15px;font-weight:600;text-decoration:none}"
    ".retry:focus,.retry:hover{background:#1f56c4}"
    ".code{margin-top:40px;font-size:11px;color:#8a909c;word-break:break-all}";

}  // namespace

std::optional<OfflineReason> offline_reason(const platform::LoadFailure& failure,
                                            const url::Url& app_base) {
  auto target = url::parse(failure.url);
  // A URL that does not parse is treated like a foreign origin: the page is not shown.
  if (!target || !same_origin(*target, app_base)) return std::nullopt;
  switch (failure.kind) {
    case platform::LoadFailureKind::Network:
      return OfflineReason::Unreachable;
    case platform::LoadFailureKind::Tls:
      return OfflineReason::Unsafe;
    case platform::LoadFailureKind::HttpStatus:
      // Only the path is compared, so the start URL matches even with its client=desktop query. A
      // 503 for "/" gives ServerError, while a 404 for "/" or a 503 for "/settings" gives nothing.
      if (failure.http_status >= 500 && failure.http_status <= 599 && target->pathname() == "/")
        return OfflineReason::ServerError;
      return std::nullopt;
  }
  return std::nullopt;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of an inserted entity is not escaped again: a&b
  // becomes a&amp;b. Bytes of multi-byte UTF-8 characters match no case and are copied unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string offline_page_html(const OfflinePage& page) {
  const std::string name = html_escape(page.product_name);
  std::string html;
  html += "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">";
  // form-action and base-uri are named separately because default-src does not cover them. The
  // inline style and the data: icon need their own exceptions, or default-src 'none' would block
  // them too.
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src data:; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'\">";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  // STYLE goes in unescaped: a style element does not decode entities, so escaping the quotes
  // around its font names would break the rule.
  html += "<title>" + name + "</title><style>" + std::string(STYLE) + "</style></head><body><main>";
  html += "<div class=\"brand\">";
  // Only a data: URL: anything else could make the page fetch (and the policy refuses it anyway).
  if (page.icon_url.starts_with("data:image/"))
    html += "<img alt=\"\" src=\"" + html_escape(page.icon_url) + "\">";
  html += "<span>" + name + "</span></div>";
  html += "<h1>" + html_escape(sentence(page.reason)) + "</h1>";
  // Only the sentence depends on the reason; OfflinePages::load_failed arms the retry schedule for
  // each reason alike.
  if (page.reason != OfflineReason::Unsafe) html += "<p>" + html_escape(AUTO_RETRY_TEXT) + "</p>";
  // A plain link rather than a scripted button, since the policy above blocks scripts. Escaping
  // matters here because a query may contain ampersands.
  html += "<a class=\"retry\" role=\"button\" href=\"" + html_escape(page.retry_url) + "\">" +
          html_escape(RETRY_LABEL) + "</a>";
  if (!page.code.empty())
    html += "<div class=\"code\">エラーコード: " + html_escape(page.code) + "</div>";
  html += "</main></body></html>";
  return html;
}

}  // namespace talvoro
