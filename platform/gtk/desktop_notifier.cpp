#include "platform/gtk/desktop_notifier.hpp"

#include <gio/gio.h>

#include <map>
#include <vector>

#include "platform/core/log.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* OPEN_FOLDER = "open-folder";

// A service that shows markup in bodies reads "&" and "<" as markup.
std::string markup_escaped(const std::string& text) {
  GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped.get();
}

GVariant* image_data(const Image& icon) {
  auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GVariant* pixels = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return g_variant_new("(iiibii@ay)", static_cast<gint32>(icon.width),
                       static_cast<gint32>(icon.height), static_cast<gint32>(icon.width * 4), TRUE,
                       8, 4, pixels);
}

void open_folder(const std::string& folder) {
  ErrorSlot error;
  GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, error.out()));
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, error.out())) return;
  log_line("[platform] cannot open the folder " + folder + ": " + error.message());
}

}  // namespace

struct DesktopNotifier::State {
  struct Pending {
    DownloadNotice notice;
    std::string app_name;
    Image icon;
  };

  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancel = adopt_ref(g_cancellable_new());
  guint action_subscription = 0;
  guint closed_subscription = 0;
  bool asked_capabilities = false;
  bool knows_capabilities = false;
  bool body_markup = false;
  std::vector<Pending> waiting;            // until the capabilities are known
  std::map<guint32, std::string> folders;  // notification id -> what its action opens

  std::expected<void, std::string> connect();
  void ask_capabilities(const std::shared_ptr<State>& self);
  void send(const std::shared_ptr<State>& self, const Pending& pending);
};

namespace {

// The weak state a callback gets: the notifier may be gone when the answer comes.
using WeakState = std::weak_ptr<DesktopNotifier::State>;

}  // namespace

std::expected<void, std::string> DesktopNotifier::State::connect() {
  if (bus) return {};
  ErrorSlot error;
  bus = adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return std::unexpected("no session bus: " + error.message());
  action_subscription = g_dbus_connection_signal_subscribe(
      bus.get(), SERVICE, INTERFACE, "ActionInvoked", PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        guarded("a notification's action", [&] {
          guint32 id = 0;
          const gchar* action = nullptr;
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
          g_variant_get(parameters, "(u&s)", &id, &action);
          const auto& known = from_data<State>(data)->folders;
          auto it = known.find(id);
          if (it == known.end()) return;  // another program's, or without an action
          if (g_strcmp0(action, OPEN_FOLDER) == 0 || g_strcmp0(action, "default") == 0) {
            open_folder(it->second);
          }
        });
      },
      this, nullptr);
  closed_subscription = g_dbus_connection_signal_subscribe(
      bus.get(), SERVICE, INTERFACE, "NotificationClosed", PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        guarded("a closed notification", [&] {
          guint32 id = 0;
          guint32 reason = 0;
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
          g_variant_get(parameters, "(uu)", &id, &reason);
          from_data<State>(data)->folders.erase(id);
        });
      },
      this, nullptr);
  return {};
}

void DesktopNotifier::State::ask_capabilities(const std::shared_ptr<State>& self) {
  asked_capabilities = true;
  g_dbus_connection_call(
      bus.get(), SERVICE, PATH, INTERFACE, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, cancel.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
        guarded("the notification service's capabilities", [&] {
          ErrorSlot error;
          GVariant* reply = g_dbus_connection_call_finish(gobject_cast<GDBusConnection>(source),
                                                          result, error.out());
          auto state = weak->lock();
          if (!state) {
            if (reply) g_variant_unref(reply);
            return;
          }
          if (reply) {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const gchar* name = nullptr;
            while (g_variant_iter_next(names, "&s", &name)) {
              if (g_strcmp0(name, "body-markup") == 0) state->body_markup = true;
            }
            g_variant_iter_free(names);
            g_variant_unref(reply);
          }
          // Without an answer the notices still go out, as plain text.
          state->knows_capabilities = true;
          auto queued = std::move(state->waiting);
          for (const auto& pending : queued) state->send(state, pending);
        });
      },
      new WeakState(self));
}

void DesktopNotifier::State::send(const std::shared_ptr<State>& self, const Pending& pending) {
  const DownloadNotice& notice = pending.notice;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (!notice.action_label.empty()) {
    g_variant_builder_add(&actions, "s", OPEN_FOLDER);
    g_variant_builder_add(&actions, "s", notice.action_label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (pending.icon.valid() && pending.icon.width > 0) {
    g_variant_builder_add(&hints, "{sv}", "image-data", image_data(pending.icon));
  }
  const std::string body = body_markup ? markup_escaped(notice.body) : notice.body;
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", pending.app_name.c_str(), 0u, "",
                                       notice.title.c_str(), body.c_str(), &actions, &hints, -1);
  struct Sent {
    WeakState state;
    std::string folder;
  };
  g_dbus_connection_call(
      bus.get(), SERVICE, PATH, INTERFACE, "Notify", parameters, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, cancel.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        guarded("a notification", [&] {
          ErrorSlot error;
          GVariant* reply = g_dbus_connection_call_finish(gobject_cast<GDBusConnection>(source),
                                                          result, error.out());
          if (!reply) {
            if (!g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
              log_line("[platform] the notification service did not show a notice: " +
                       error.message());
            }
            return;
          }
          guint32 id = 0;
          g_variant_get(reply, "(u)", &id);
          g_variant_unref(reply);
          auto state = sent->state.lock();
          if (state && !sent->folder.empty()) state->folders[id] = sent->folder;
        });
      },
      new Sent{self, notice.action_label.empty() ? std::string() : notice.folder});
}

DesktopNotifier::DesktopNotifier() : state_(std::make_shared<State>()) {}

DesktopNotifier::~DesktopNotifier() {
  g_cancellable_cancel(state_->cancel.get());
  if (state_->bus) {
    if (state_->action_subscription) {
      g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->action_subscription);
    }
    if (state_->closed_subscription) {
      g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->closed_subscription);
    }
  }
}

std::expected<void, std::string> DesktopNotifier::notify(const DownloadNotice& notice,
                                                         const std::string& app_name,
                                                         const Image& icon) {
  if (auto connected = state_->connect(); !connected) return connected;
  State::Pending pending{notice, app_name, icon};
  if (state_->knows_capabilities) {
    state_->send(state_, pending);
    return {};
  }
  state_->waiting.push_back(std::move(pending));
  if (!state_->asked_capabilities) state_->ask_capabilities(state_);
  return {};
}

}  // namespace platform::gtk
