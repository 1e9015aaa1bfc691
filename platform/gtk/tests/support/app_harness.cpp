/*
 * Runs a one-window application on the calling thread while a scenario drives it from a second
 * thread. Setup builds the window, connects its hooks to a Recorder and starts the scenario's
 * thread, which asks the app to exit when the scenario returns. Work for GTK or WebKit travels the
 * other way, as tasks posted to the UI thread, and script results come back through a promise. The
 * Recorder is shared by both threads under its mutex. The scenario's thread is joined before the
 * Recorder and the last application handle go.
 */
#include "platform/gtk/tests/support/app_harness.hpp"

#include <webkit2/webkit2.h>

#include <future>
#include <thread>

#include "platform/core/command.hpp"
#include "platform/core/context.hpp"

namespace gtk_test {
namespace {

using platform::Json;

// "unhandled" is granted but no handler knows it.
const char* const TEST_COMMANDS[] = {"echo", "whoami", "bytes", "fail", "later", "unhandled"};

platform::Context make_context(const AppConfig& config) {
  platform::Context context;
  context.product_name = "GTK backend test";
  context.version = "0.0.1";
  context.identifier = "jp.example.gtk-backend-test";
  context.default_window_icon = config.icon;
  for (const char* command : TEST_COMMANDS) {
    platform::Grant grant{command, "main", false, {}};
    for (const auto& origin : config.granted_origins) grant.remote.push_back(origin + "/*");
    context.grants.push_back(grant);
  }
  return context;
}

// Returns true when the command was taken on, whether it succeeds or fails. The comma expressions
// send the answer first and then yield true; an unknown name gets no answer here and yields false.
bool handle(const platform::AppHandle& app, const platform::Invocation& call,
            const platform::Responder& reply) {
  if (call.command == "echo") return reply.ok(call.args), true;
  if (call.command == "whoami") {
    return reply.ok(Json{{"label", call.window_label}, {"page", call.page_url}}), true;
  }
  if (call.command == "bytes") {
    const size_t size = call.args.value("size", size_t{40960});
    return reply.raw(pattern_bytes(size)), true;
  }
  if (call.command == "fail")
    return reply.error(call.args.value("message", std::string("failed"))), true;
  if (call.command == "later") {
    // Answered from a task-pool thread, as the shell's blocking commands are.
    const int ms = call.args.value("ms", 10);
    // Copied, together with the responder, because the task runs after this function has returned
    // and `call` is only a reference.
    Json value = call.args;
    (void)app.spawn([reply, ms, value] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      reply.ok(value);
    });
    return true;
  }
  return false;
}

// Shared between the waiting thread and the WebKit callback, so whichever finishes last frees it.
struct JsResult {
  std::promise<std::expected<std::string, std::string>> promise;
};

// Takes over the heap-allocated shared_ptr made in run_page_script and deletes it on either
// return. If the waiter has already timed out, this share still keeps the promise valid.
void js_finished(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<JsResult>> holder(static_cast<std::shared_ptr<JsResult>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      reinterpret_cast<WebKitWebView*>(view), result, &error);
  // No value means the call failed, for instance because the script threw; the message becomes the
  // error of the result.
  if (!value) {
    (*holder)->promise.set_value(std::unexpected(std::string(error ? error->message : "failed")));
    if (error) g_error_free(error);
    return;
  }
  // Gives null for a value JSON cannot express, such as undefined, which is reported as the text
  // "undefined".
  char* json = jsc_value_to_json(value, 0);
  (*holder)->promise.set_value(std::string(json ? json : "undefined"));
  g_free(json);
  g_object_unref(value);
}

}  // namespace

// Both lists grow under one lock, so entry i of one belongs to entry i of the other.
void Recorder::navigation(const platform::NavigationRequest& request) {
  std::lock_guard lock(mutex_);
  navigations_.push_back(request.url);
  requests_.push_back(request);
  changed_.notify_all();
}

void Recorder::page_load(const std::string& url, platform::PageLoadEvent kind) {
  std::lock_guard lock(mutex_);
  loads_.push_back({url, kind});
  changed_.notify_all();
}

std::vector<std::string> Recorder::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

std::vector<platform::NavigationRequest> Recorder::navigation_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<LoadRecord> Recorder::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

// Searches everything recorded so far before it sleeps, so a load that finished earlier counts at
// once. For the same reason it cannot wait for a second, identical load.
bool Recorder::wait_load(const LoadRecord& load, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(
      lock, timeout, [&] { return std::find(loads_.begin(), loads_.end(), load) != loads_.end(); });
}

bool Recorder::wait_navigation(const std::string& url, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::find(navigations_.begin(), navigations_.end(), url) != navigations_.end();
  });
}

bool Driver::close_window_and_wait_for_the_end(std::chrono::milliseconds timeout) {
  // Needs at least one web window, since `front()` is taken unchecked. The close request is
  // handled by the main loop later, hence the polling below.
  if (!on_ui([] { gtk_window_close(web_windows().front()); })) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A refused task is the sign that the UI loop has ended.
    if (!app_.run_on_ui([] {})) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<GtkWindow*> web_windows() {
  std::vector<GtkWindow*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = static_cast<GtkWindow*>(item->data);
    GtkWidget* child = gtk_bin_get_child(reinterpret_cast<GtkBin*>(window));
    // Windows without a child, or with one of another type, are passed over.
    if (child && g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(child),
                                            webkit_web_view_get_type())) {
      found.push_back(window);
    }
  }
  // Frees the list only; the windows in it belong to GTK.
  g_list_free(toplevels);
  return found;
}

WebKitWebView* first_web_view() {
  auto windows = web_windows();
  if (windows.empty()) return nullptr;
  return reinterpret_cast<WebKitWebView*>(
      gtk_bin_get_child(reinterpret_cast<GtkBin*>(windows.front())));
}

bool Driver::on_ui(std::function<void()> fn, std::chrono::milliseconds timeout) {
  // Shared with the task, which may still run after the wait has timed out and then needs a live
  // promise.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!app_.run_on_ui([fn = std::move(fn), done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  return future.wait_for(timeout) == std::future_status::ready;
}

std::expected<std::string, std::string> Driver::js(const std::string& body,
                                                   std::chrono::milliseconds timeout) {
  // `timeout` covers only the script's run. Starting it has on_ui's own default of 10 s, so with
  // the default 15 s a call can take about 25 s.
  return run_page_script([this](std::function<void()> fn) { return on_ui(std::move(fn)); }, body,
                         timeout);
}

std::expected<std::string, std::string> run_page_script(
    const std::function<bool(std::function<void()>)>& on_ui, const std::string& body,
    std::chrono::milliseconds timeout) {
  auto result = std::make_shared<JsResult>();
  auto future = result->promise.get_future();
  bool started = false;
  on_ui([&] {
    WebKitWebView* view = first_web_view();
    if (!view) return;
    // -1 means the body is null-terminated. The new shared_ptr is owned by js_finished from here
    // on.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, &js_finished,
                                                   new std::shared_ptr<JsResult>(result));
    started = true;
  });
  // Also reached when the task was refused, as `started` is then still false.
  if (!started) return std::unexpected(std::string("no web view to run script in"));
  if (future.wait_for(timeout) != std::future_status::ready) {
    return std::unexpected(std::string("the script did not finish in time"));
  }
  return future.get();
}

std::expected<platform::RunOutcome, std::string> run_app(
    const AppConfig& config, const std::function<void(Driver&)>& scenario) {
  Recorder recorder;
  std::thread driver_thread;
  // Held here so that the application's last owner is this (the UI) thread:
  // its engine objects must not be released on the scenario's thread.
  std::optional<platform::AppHandle> keep;
  platform::Builder builder;
  builder.invoke_handler(&handle).bridge_name(std::string(BRIDGE_NAME));
  builder.setup([&](const platform::AppHandle& app) -> std::expected<void, std::string> {
    platform::WebviewWindowBuilder window(app, "main", config.start_url);
    window.title("Fixture")
        .inner_size(config.width, config.height)
        .on_navigation([&recorder, allow = config.allow_navigation](
                           const platform::NavigationRequest& request) {
          // Recorded before the answer, so refused navigations are listed too.
          recorder.navigation(request);
          return !allow || allow(request.url);
        })
        .on_page_load([&recorder](const std::string& url, platform::PageLoadEvent kind) {
          recorder.page_load(url, kind);
        });
    if (!config.init_script.empty()) window.initialization_script(config.init_script);
    if (config.load_failure) window.on_load_failure(config.load_failure);
    if (config.min_size) window.min_inner_size(config.min_size->width, config.min_size->height);
    // Returns before the thread is created, so a failed build leaves nothing to join.
    if (auto built = window.build(); !built) return std::unexpected(built.error());
    keep.emplace(app);
    // The handle is copied, but the recorder and the scenario are references into run_app's frame,
    // which the join below keeps alive.
    driver_thread = std::thread([app, &recorder, &scenario] {
      Driver driver(app, recorder);
      scenario(driver);
      app.exit();
    });
    return {};
  });
  auto outcome = builder.run(make_context(config), platform::gtk::make_gtk_backend(config.options));
  // The run can end before the scenario does, for example when the scenario closes the window.
  if (driver_thread.joinable()) driver_thread.join();
  keep.reset();
  return outcome;
}

// The mask wraps the values: byte 8 is 8 * 31 + 7 = 255, and byte 9 is 286 - 256 = 30.
std::vector<uint8_t> pattern_bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + 7) & 0xff);
  return bytes;
}

}  // namespace gtk_test
