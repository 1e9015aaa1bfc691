#include "platform/gtk/bridge_script.hpp"

namespace platform::gtk {

// The page's own code runs after this, so the functions it relies on are taken
// now: a page that replaces fetch or JSON later (an analytics wrapper, say)
// cannot change how calls travel. The calling window and page are not part of
// the message; the native side learns them from the engine.
std::string bridge_script() {
  return R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__TALVORO_BRIDGE__")) return;
  const fetchCall = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const endpoint = "ipc://localhost/";

  const readError = (text) => {
    try { return parse(text); } catch (_) { return text; }
  };
  const settle = (response) => {
    const kind = response.headers.get("X-Reply");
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
    const request = {method: "POST", body, cache: "no-store", credentials: "omit"};
    return fetchCall(endpoint + encode(String(command)), request).then(settle, (error) => {
      throw "the call did not reach the application: " + String(error && error.message || error);
    });
  };
  Object.defineProperty(window, "__TALVORO_BRIDGE__", {
    value: Object.freeze({invoke}),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
}

}  // namespace platform::gtk
