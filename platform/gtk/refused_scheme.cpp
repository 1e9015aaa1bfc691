#include "platform/gtk/refused_scheme.hpp"

#include <string>
#include <string_view>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/navigation_query.hpp"

namespace platform::gtk {
namespace {

GQuark refusal_quark() {
  return g_quark_from_static_string("platform-navigation-refused");
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  GErrorPtr error(g_error_new_literal(refusal_quark(), 1, "the navigation was refused"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void register_refused_scheme(WebKitWebContext* context) {
  const std::string scheme(REFUSED_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_request, nullptr, nullptr);
}

bool is_refusal(const char* failing_uri, const GError* error) {
  if (error && error->domain == refusal_quark()) return true;
  // Interned, lower case, not ours to free.
  const char* scheme = failing_uri ? g_uri_peek_scheme(failing_uri) : nullptr;
  return scheme && std::string_view(scheme) == REFUSED_SCHEME;
}

}  // namespace platform::gtk
