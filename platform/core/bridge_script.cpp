#include "platform/core/bridge_script.hpp"

#include "platform/core/bridge_protocol.hpp"

namespace platform {

namespace {

// A JavaScript string literal; the name and endpoint come from the program,
// never from a page, but quoting keeps them from being read as code.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[(c >> 4) & 0xf];
      out += HEX[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void replace_all(std::string& text, std::string_view marker, const std::string& value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), value);
    at += value.size();
  }
}

}  // namespace

// The page's own code runs after this, so the functions it relies on are taken
// now: a page that replaces fetch, JSON or TextDecoder later (an analytics
// wrapper, say) cannot change how calls travel. The calling window and page are not part of
// the message; the native side learns them from the engine.
std::string bridge_script(std::string_view global_name, std::string_view endpoint) {
  std::string script = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, @NAME@)) return;
  const fetchCall = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const endpoint = @ENDPOINT@;
  // The engine's own way to send calls, where the backend gives one; taken off
  // the window so that only this script holds it.
  const native = typeof window[@NATIVE@] === "function" ? window[@NATIVE@] : null;
  if (native) delete window[@NATIVE@];
  const decoder = new TextDecoder();
  const decode = (bytes) => decoder.decode(bytes);

  const readError = (text) => {
    try { return parse(text); } catch (_) { return text; }
  };
  const settle = (response) => {
    const kind = response.headers.get(@KIND_HEADER@);
    if (response.ok && kind === "raw") return response.arrayBuffer();
    return response.text().then((text) => {
      if (response.ok && kind === "json") return parse(text);
      throw readError(text);
    });
  };
  const invoke = (command, args) => {
    let body;
    try {
      body = stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject("the arguments cannot be sent: " + String(error));
    }
    if (native) return new Promise((resolve, reject) => {
      native("/" + encode(String(command)), body, (status, kind, bytes) => {
        if (status === 0) {
          reject("the call did not reach the application: " + decode(bytes));
        } else if (status >= 200 && status < 300 && kind === "raw") {
          resolve(bytes);
        } else if (status >= 200 && status < 300 && kind === "json") {
          resolve(parse(decode(bytes)));
        } else {
          reject(readError(decode(bytes)));
        }
      });
    });
    const request = {method: "POST", body, cache: "no-store", credentials: "omit"};
    return fetchCall(endpoint + encode(String(command)), request).then(settle, (error) => {
      throw "the call did not reach the application: " + String(error && error.message || error);
    });
  };
  Object.defineProperty(window, @NAME@, {
    value: Object.freeze({invoke}),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  replace_all(script, "@NAME@", js_string(global_name));
  replace_all(script, "@ENDPOINT@", js_string(endpoint));
  replace_all(script, "@KIND_HEADER@", js_string(REPLY_KIND_HEADER));
  replace_all(script, "@NATIVE@", js_string(PAGE_CALL_FUNCTION));
  return script;
}

std::string top_level_only(std::string_view script) {
  // A block, not a function, so that the script's var and function
  // declarations stay global as they would be unwrapped.
  return "if (window.top === window.self) {\n" + std::string(script) + "\n}\n";
}

bool is_bridge_name(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

}  // namespace platform
