// Fixture pages shared by the engine tests. Every page reports to its own
// server with fetch("/report?..."), so a test learns what ran where.
#pragma once

#include <string>

#include "platform/gtk/tests/support/fixture_server.hpp"

namespace gtk_test {

// The initialization script the tests give the window: it leaves a trace in the
// document and reports which document it ran in.
// The bridge is already there for it.
inline const std::string INIT_SCRIPT = R"JS(
  window.__initOrder = (window.__initOrder || []).concat(["init"]);
  fetch("/report?init=" + encodeURIComponent(location.href) + "&top=" + (window === window.top));
  if (window.__APP_BRIDGE__) {
    window.__APP_BRIDGE__.invoke("echo", {early: location.pathname})
        .then((v) => fetch("/report?early=" + encodeURIComponent(v.early)), () => {});
  }
)JS";

// A page that reports its name, whether the init script ran before it, and
// whether the bridge exists.
inline std::string reporting_page(const std::string& name, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=utf-8><script>"
         "const order = (window.__initOrder || []).concat(['page']);"
         "fetch('/report?page=" +
         name +
         "&order=' + order.join(',') + '&bridge=' + "
         "typeof window.__APP_BRIDGE__);"
         "</script></head><body>" +
         body + "</body></html>";
}

// A frame that reports what it sees and tries to call the bridge's endpoint itself.
inline std::string calling_frame(const std::string& name) {
  return "<!doctype html><script>"
         "const report = (q) => fetch('/report?' + q);"
         "report('frame=" +
         name +
         "&init=' + (window.__initOrder ? 'yes' : 'no') + '&bridge=' + "
         "typeof window.__APP_BRIDGE__);"
         "fetch('ipc://localhost/echo', {method: 'POST', body: JSON.stringify({from: '" +
         name +
         "'})})"
         ".then(r => r.text().then(t => report('" +
         name +
         "-call=' + r.status + '&body=' + "
         "encodeURIComponent(t))))"
         ".catch(e => report('" +
         name +
         "-call=failed&error=' + encodeURIComponent(String(e))));"
         "</script>";
}

}  // namespace gtk_test
