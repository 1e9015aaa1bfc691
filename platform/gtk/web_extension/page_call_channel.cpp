#include "platform/gtk/web_extension/page_call_channel.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <webkit2/webkit-web-extension.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/command_fwd.hpp"
#include "platform/core/posix_io.hpp"
#include "platform/core/unique_fd.hpp"
#include "platform/gtk/fd_watch.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/page_call_frames.hpp"

namespace platform::gtk {
namespace {

// A UI process that takes no more bytes for this long fails the call rather
// than holding the page.
constexpr time_t SEND_TIMEOUT_SECONDS = 5;

// What a window's function knows of its document. The origin is read at the
// first call, not when the window is set up, which is on the way to the page's
// first script.
struct FrameFacts {
  uint64_t page_id = 0;
  GObjectPtr<WebKitFrame> frame;  // the page's main frame
  uint64_t document = 0;          // which of the frame's documents, counted by this module
  std::optional<std::string> origin;
};

// This process's one connection and the calls waiting on it. Web process main
// thread only.
struct Channel {
  std::string socket_path;
  UniqueFd fd;
  unsigned source = 0;
  FrameReader reader{MAX_ANSWER_FRAME};
  uint32_t next_id = 1;
  std::map<uint32_t, GObjectPtr<JSCValue>> pending;
  GObjectPtr<WebKitScriptWorld> own_world;
  uint64_t documents = 0;
  std::map<uint64_t, uint64_t> current_document;  // by main frame id
};

Channel& channel() {
  static Channel instance;
  return instance;
}

// Runs `callback(status, kind, bytes)`; the bytes are copied into an
// ArrayBuffer of the callback's context (WebKit's web process does not allow
// array buffers over memory of our own).
void answer(JSCValue* callback, uint16_t status, const std::string& kind, std::string_view bytes) {
  JSCContext* context = jsc_value_get_context(callback);
  auto view = adopt_ref(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes.size()));
  if (!bytes.empty()) {
    gsize length = 0;
    void* data = jsc_value_typed_array_get_data(view.get(), &length);
    if (data && length == bytes.size()) std::memcpy(data, bytes.data(), bytes.size());
  }
  auto buffer = adopt_ref(jsc_value_typed_array_get_buffer(view.get()));
  auto result = adopt_ref(jsc_value_function_call(callback, G_TYPE_INT, static_cast<int>(status),
                                                  G_TYPE_STRING, kind.c_str(), JSC_TYPE_VALUE,
                                                  buffer.get(), G_TYPE_NONE));
  // An exception of the page's own promise code is the page's; it must not
  // stay pending on the context for whatever runs next.
  jsc_context_clear_exception(context);
}

void fail(JSCValue* callback, const std::string& why) {
  answer(callback, 0, "", why);
}

// Ends the connection and fails every call still waiting on it.
void disconnect(const std::string& why) {
  Channel& c = channel();
  if (c.source) g_source_remove(c.source);
  c.source = 0;
  c.fd.reset();
  c.reader = FrameReader(MAX_ANSWER_FRAME);
  auto pending = std::move(c.pending);
  c.pending.clear();
  for (auto& [id, callback] : pending) fail(callback.get(), why);
}

void deliver(const AnswerFrame& frame) {
  auto it = channel().pending.find(frame.id);
  if (it == channel().pending.end()) return;
  GObjectPtr<JSCValue> callback = std::move(it->second);
  channel().pending.erase(it);
  answer(callback.get(), frame.status, frame.kind, frame.body);
}

// What arrived; false when the connection is over.
bool read_answers() {
  Channel& c = channel();
  std::array<char, 64 * 1024> chunk;  // not zeroed: recv writes what is used
  while (true) {
    const ssize_t got = ::recv(c.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) return false;
    c.reader.append(std::string_view(chunk.data(), static_cast<size_t>(got)));
  }
  while (true) {
    auto payload = c.reader.next();
    if (!payload) return false;
    if (!*payload) return true;
    auto frame = decode_answer(**payload);
    if (!frame) return false;
    deliver(*frame);
  }
}

gboolean on_readable(gint, GIOCondition, gpointer) {
  bool keep = false;
  guarded("page-call answers", [&] { keep = read_answers(); });
  if (keep) return G_SOURCE_CONTINUE;
  channel().source = 0;  // G_SOURCE_REMOVE destroys it
  guarded("page-call answers", [] { disconnect("the application closed the connection"); });
  return G_SOURCE_REMOVE;
}

bool connect_channel() {
  Channel& c = channel();
  if (c.fd) return true;
  const auto address = unix_address(c.socket_path);
  if (!address) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const timeval timeout{SEND_TIMEOUT_SECONDS, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (::connect(fd.get(), as_sockaddr(*address), sizeof(*address)) != 0) return false;
  c.fd = std::move(fd);
  c.source = add_fd_watch(c.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          &on_readable, nullptr);
  return true;
}

bool send_all(const std::string& frame) {
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t wrote =
        ::send(channel().fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<size_t>(wrote);
  }
  return true;
}

// The document's origin as the engine serialises it ("null" when opaque, as
// for a sandboxed document), read in this module's own script world, where
// the page's scripts cannot redefine it; "null" too when the calling document
// is no longer the one its frame shows.
std::string document_origin(const FrameFacts& facts) {
  if (channel().current_document[webkit_frame_get_id(facts.frame.get())] != facts.document) {
    return "null";
  }
  auto context = adopt_ref(
      webkit_frame_get_js_context_for_script_world(facts.frame.get(), channel().own_world.get()));
  if (!context) return "null";
  auto value = adopt_ref(jsc_context_evaluate(context.get(), "self.origin", -1));
  jsc_context_clear_exception(context.get());
  if (!value || !jsc_value_is_string(value.get())) return "null";
  GCharPtr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : "null";
}

void call(const char* path, const char* body, JSCValue* callback, FrameFacts& facts) {
  if (!callback || !jsc_value_is_function(callback)) return;
  std::string_view text = body ? body : "";
  // One byte past the limit is enough for the UI process to refuse the call.
  text = text.substr(0, MAX_INVOKE_BODY + 1);
  if (!facts.origin) facts.origin = document_origin(facts);
  Channel& c = channel();
  const uint32_t id = c.next_id++;
  auto frame = encode_call({id, facts.page_id, *facts.origin, path ? path : "", std::string(text)});
  if (!frame) return fail(callback, "the call is too large to send");
  if (!connect_channel()) return fail(callback, "the application is not listening");
  c.pending.emplace(id, add_ref(callback));
  if (!send_all(*frame)) disconnect("the call could not be sent");
}

void on_call(const char* path, const char* body, JSCValue* callback, gpointer data) {
  guarded("a page call", [&] { call(path, body, callback, *from_data<FrameFacts>(data)); });
}

void install(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  if (!webkit_frame_is_main_frame(frame)) return;  // frames call over the URI scheme
  auto context = adopt_ref(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  const uint64_t document = ++channel().documents;
  channel().current_document[webkit_frame_get_id(frame)] = document;
  auto* facts =
      new FrameFacts{webkit_web_page_get_id(page), add_ref(frame), document, std::nullopt};
  auto function = adopt_ref(jsc_value_new_function(
      context.get(), nullptr, as_callback(&on_call), facts,
      [](gpointer data) { delete from_data<FrameFacts>(data); }, G_TYPE_NONE, 3, G_TYPE_STRING,
      G_TYPE_STRING, JSC_TYPE_VALUE));
  auto global = adopt_ref(jsc_context_get_global_object(context.get()));
  const std::string name(PAGE_CALL_FUNCTION);
  // Configurable, so the bridge script can take it off the window again.
  jsc_value_object_define_property_data(global.get(), name.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        function.get());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  guarded("a page's call function", [&] { install(world, page, frame); });
}

}  // namespace

void start_page_call_channel(std::string socket_path) {
  channel().socket_path = std::move(socket_path);
  channel().own_world = adopt_ref(webkit_script_world_new());
  connect_signal(webkit_script_world_get_default(), "window-object-cleared",
                 &on_window_object_cleared, nullptr);
}

}  // namespace platform::gtk
