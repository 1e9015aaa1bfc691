#include "platform/gtk/sliced_input_stream.hpp"

#include <algorithm>
#include <cstring>

namespace platform::gtk {
namespace {

struct SlicedStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  gsize slice;
};

struct SlicedStreamClass {
  GInputStreamClass parent;
};

gpointer parent_class = nullptr;

SlicedStream* self_of(gpointer stream) {
  return static_cast<SlicedStream*>(stream);
}

gssize read_slice(SlicedStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const guint8*>(g_bytes_get_data(self->bytes, &size));
  const gsize n = std::min({count, self->slice, size - self->offset});
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return read_slice(self_of(stream), buffer, count);
}

gboolean close_fn(GInputStream*, GCancellable*, GError**) {
  return TRUE;
}

void finalize(GObject* object) {
  g_bytes_unref(self_of(object)->bytes);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* input = static_cast<GInputStreamClass*>(klass);
  input->read_fn = read_fn;
  input->close_fn = close_fn;
}

// Pollable, and always readable: GIO then serves an asynchronous read with a
// read that does not block, on the caller's own loop. A stream that is not
// pollable would have each asynchronous read run on a worker thread.
gboolean can_poll(GPollableInputStream*) {
  return TRUE;
}
gboolean is_readable(GPollableInputStream*) {
  return TRUE;
}

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError**) {
  return read_slice(self_of(stream), buffer, count);
}

void pollable_init(gpointer iface, gpointer) {
  auto* pollable = static_cast<GPollableInputStreamInterface*>(iface);
  pollable->can_poll = can_poll;
  pollable->is_readable = is_readable;
  pollable->create_source = create_source;
  pollable->read_nonblocking = read_nonblocking;
}

GType sliced_stream_type() {
  static const GType type = [] {
    const GType registered = g_type_register_static_simple(
        G_TYPE_INPUT_STREAM, "PlatformSlicedInputStream", sizeof(SlicedStreamClass), class_init,
        sizeof(SlicedStream), nullptr, static_cast<GTypeFlags>(0));
    const GInterfaceInfo pollable{pollable_init, nullptr, nullptr};
    g_type_add_interface_static(registered, G_TYPE_POLLABLE_INPUT_STREAM, &pollable);
    return registered;
  }();
  return type;
}

}  // namespace

GObjectPtr<GInputStream> sliced_input_stream(GBytes* bytes, gsize slice) {
  auto* stream = static_cast<SlicedStream*>(g_object_new(sliced_stream_type(), nullptr));
  stream->bytes = g_bytes_ref(bytes);
  stream->offset = 0;
  stream->slice = std::max<gsize>(slice, 1);
  return adopt_ref(&stream->parent);
}

}  // namespace platform::gtk
