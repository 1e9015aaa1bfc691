// Ownership of GLib, GObject and WebKit values, and the few casts GLib's C
// macros would otherwise spell as old-style casts.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/core/log.hpp"

namespace platform::gtk {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
// A strong reference to a GObject (any GObject-derived C struct).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns ("transfer full").
template <class T>
GObjectPtr<T> adopt_ref(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own ("transfer none" values we keep).
template <class T>
GObjectPtr<T> add_ref(T* object) {
  if (object) g_object_ref(object);
  return GObjectPtr<T>(object);
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// A GError out-parameter that owns what it receives.
class ErrorSlot {
 public:
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ ? error_->message : ""; }
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

 private:
  GError* error_ = nullptr;
};

// GLib's G_CALLBACK is a C cast; function pointers converted to the generic
// callback type are converted back by GLib before the call.
template <class Fn>
GCallback as_callback(Fn* handler) {
  return reinterpret_cast<GCallback>(handler);
}

template <class Fn>
gulong connect_signal(gpointer instance, const char* signal, Fn* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, as_callback(handler), data, nullptr,
                               static_cast<GConnectFlags>(0));
}

// Data handed to a C callback as gpointer, and back.
template <class T>
T* from_data(gpointer data) {
  return static_cast<T*>(data);
}

// GTK and WebKit types are declared as distinct C structs; these helpers replace
// the checked-cast macros (GTK_WINDOW(), WEBKIT_WEB_VIEW(), ...) where the type is
// known from the signal or constructor.
template <class To, class From>
To* gobject_cast(From* object) {
  return reinterpret_cast<To*>(object);
}

// C callbacks must not let an exception unwind through GLib's frames.
template <class Fn>
void guarded(const char* what, Fn&& body) noexcept {
  try {
    std::forward<Fn>(body)();
  } catch (const std::exception& error) {
    log_line(std::string("[platform] ") + what + " failed: " + error.what());
  } catch (...) {
    log_line(std::string("[platform] ") + what + " failed");
  }
}

}  // namespace platform::gtk
