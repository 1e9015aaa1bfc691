#include "platform/gtk/origin.hpp"

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

struct OriginUnref {
  void operator()(WebKitSecurityOrigin* origin) const { webkit_security_origin_unref(origin); }
};

}  // namespace

std::optional<std::string> origin_of(const char* uri) {
  if (!uri || !*uri) return std::nullopt;
  std::unique_ptr<WebKitSecurityOrigin, OriginUnref> origin(
      webkit_security_origin_new_for_uri(uri));
  if (!origin) return std::nullopt;
  GCharPtr text(webkit_security_origin_to_string(origin.get()));
  if (!text || !*text || std::string_view(text.get()) == "null") return std::nullopt;
  return std::string(text.get());
}

}  // namespace platform::gtk
