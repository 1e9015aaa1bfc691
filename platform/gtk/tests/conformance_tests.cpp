// The backend contract, held against the GTK backend: real WebKitGTK windows
// in the test binary's private display, showing pages of a fixture server; a
// second fixture server is the other origin.
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/core/command.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/tests/support/app_harness.hpp"
#include "platform/gtk/tests/support/fixture_server.hpp"
#include "platform/gtk/tests/support/web_processes.hpp"
#include "platform/tests/conformance/backend_conformance.hpp"
#include "platform/tests/conformance/instance_stream.hpp"

namespace platform::conformance {
namespace {

using namespace std::chrono_literals;
constexpr auto LIMIT = 20s;

// Reads a bridge answer the way the page side of the bridge does.
constexpr const char* READ_ANSWER = R"JS(
  const read = async (r) => ({status: r.status, kind: r.headers.get("X-Reply"),
                              type: r.headers.get("Content-Type"),
                              body: Array.from(new Uint8Array(await r.arrayBuffer()))});
)JS";

// getUserMedia's outcome: "granted" or the error's name.
constexpr const char* ASK_MICROPHONE =
    "try {"
    "  const s = await navigator.mediaDevices.getUserMedia({audio: true});"
    "  s.getTracks().forEach((t) => t.stop());"
    "  return 'granted';"
    "} catch (e) { return e.name; }";

// A frame of the other origin that does one thing (named by its path) as the
// page gives it in its fragment, and posts the outcome to the page.
std::string frame_page(const std::string& action) {
  return std::string("<!doctype html><script>") + READ_ANSWER +
         "const given = JSON.parse(decodeURIComponent(location.hash.slice(1)));"
         "(async () => {" +
         action +
         "})().then((outcome) => parent.postMessage(outcome, '*'),"
         "(e) => parent.postMessage({failed: String(e)}, '*'));</script>";
}

struct Servers {
  gtk_test::FixtureServer app;
  gtk_test::FixtureServer other;
  Servers() {
    app.serve_html("/", "<!doctype html><title>app</title><body></body>");
    other.serve_html("/call.html", frame_page("const r = await fetch('ipc://localhost/' + "
                                              "given.command, {method: 'POST', body: given.body});"
                                              "return await read(r);"));
    other.serve_html("/ask.html", frame_page(ASK_MICROPHONE));
  }
};

Servers& servers() {
  static Servers shared;
  return shared;
}

// The script of the page, on the UI thread of the backend under test.
std::expected<nlohmann::json, std::string> page_script(Backend& backend, const std::string& body) {
  auto text = gtk_test::run_page_script(
      [&backend](std::function<void()> fn) { return on_ui_and_wait(backend, std::move(fn)); }, body,
      LIMIT);
  if (!text) return std::unexpected(text.error());
  return nlohmann::json::parse(*text, nullptr, false);
}

// A page script that shows `page` of the other origin in a new frame (which may
// ask for the microphone), hands it `given` and returns what it posts back.
std::string in_other_frame(const std::string& page, const nlohmann::json& given) {
  return "const frame = document.createElement('iframe');"
         "frame.allow = 'microphone';"
         "const outcome = new Promise((resolve) => addEventListener('message', (e) => {"
         "  if (e.source === frame.contentWindow) resolve(e.data);"
         "}));"
         "frame.src = " +
         nlohmann::json(servers().other.url(page)).dump() + " + '#' + encodeURIComponent(" +
         nlohmann::json(given.dump()).dump() +
         ");"
         "document.body.append(frame);"
         "const got = await outcome;"
         "frame.remove();"
         "return got;";
}

class GtkDriver final : public EngineDriver {
 public:
  void page_loaded(const std::string& url, PageLoadEvent kind) override {
    if (kind != PageLoadEvent::Finished) return;
    std::lock_guard lock(mutex_);
    loaded_.push_back(url);
    changed_.notify_all();
  }
  void navigation_decided(const std::string& url, bool allowed) override {
    std::lock_guard lock(mutex_);
    decided_.emplace_back(url, allowed);
    changed_.notify_all();
  }

  // The page script sets the location; the hook's answer comes back through
  // navigation_decided. After a refusal the start page is loaded once more:
  // a load of the refused URL, had it gone on, would have been reported first.
  std::optional<bool> engine_navigation(Backend& backend, const std::string&,
                                        const std::string& url) override {
    if (!start_page_loaded()) return std::nullopt;
    if (!page_script(backend, "location.href = " + nlohmann::json(url).dump() + "; return 1;"))
      return std::nullopt;
    std::optional<bool> answer;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, LIMIT, [&] {
        for (const auto& [seen, allowed] : decided_) {
          if (seen == url) answer = allowed;
        }
        return answer.has_value();
      });
    }
    if (!answer) return std::nullopt;
    if (!*answer) {
      const std::string again = servers().app.url("/?after-refusal");
      if (!page_script(backend,
                       "location.href = " + nlohmann::json(again).dump() + "; return 1;") ||
          !wait_loaded(again)) {
        ADD_FAILURE() << "the page after the refusal did not load";
      }
    }
    return answer;
  }

  std::optional<PageAnswer> page_call(Backend& backend, const std::string&,
                                      const PageCall& call) override {
    if (!start_page_loaded()) return std::nullopt;
    const nlohmann::json given = {{"command", call.command}, {"body", call.body}};
    const std::string script =
        std::string(READ_ANSWER) +
        (call.from_other_origin
             ? in_other_frame("/call.html", given)
             : "const r = await fetch('ipc://localhost/' + " + nlohmann::json(call.command).dump() +
                   ", {method: 'POST', body: " + nlohmann::json(call.body).dump() +
                   "}); return await read(r);");
    auto got = page_script(backend, script);
    if (!got || !got->is_object() || !got->contains("status")) {
      ADD_FAILURE() << "the page call failed: " << (got ? got->dump() : got.error());
      return std::nullopt;
    }
    PageAnswer answer;
    answer.status = (*got)["status"].get<unsigned>();
    answer.kind = (*got)["kind"].is_string() ? (*got)["kind"].get<std::string>() : "";
    answer.content_type = (*got)["type"].is_string() ? (*got)["type"].get<std::string>() : "";
    answer.body = (*got)["body"].get<std::vector<uint8_t>>();
    return answer;
  }

  // WebKit's stand-in devices make the request reach the permission decision
  // as a real one would (the machine has no sound card).
  std::optional<bool> ask_microphone(Backend& backend, const std::string&,
                                     bool from_other_origin) override {
    if (!start_page_loaded()) return std::nullopt;
    auto post = backend.post([] {
      WebKitWebView* view = gtk_test::first_web_view();
      if (!view) return;
      webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    });
    if (!post) return std::nullopt;
    const std::string own =
        "try {"
        "  const s = await navigator.mediaDevices.getUserMedia({audio: true});"
        "  s.getTracks().forEach((t) => t.stop());"
        "  return 'granted';"
        "} catch (e) { return e.name; }";
    auto got = page_script(
        backend, from_other_origin ? in_other_frame("/ask.html", nlohmann::json::object()) : own);
    if (got && *got == "granted") return true;
    if (got && *got == "NotAllowedError") return false;
    ADD_FAILURE() << "the request for the microphone ended " << (got ? got->dump() : got.error());
    return std::nullopt;
  }
  std::optional<int> questions(Backend&) override { return questions_->load(); }

  bool request_new_window(Backend& backend, const std::string&, const std::string& url) override {
    return start_page_loaded() &&
           page_script(backend, "window.open(" + nlohmann::json(url).dump() + "); return 1;")
               .has_value();
  }
  std::optional<int> window_count(Backend& backend) override {
    auto count = std::make_shared<int>(0);  // the task may outlive a wait that gave up
    if (!on_ui_and_wait(backend,
                        [count] { *count = static_cast<int>(gtk_test::web_windows().size()); }))
      return std::nullopt;
    return *count;
  }

  // Ends the window's web process as a crash would (WebKit reports it
  // crashed), and returns once WebKit has reported the death and the core has
  // answered it: with a reload whose page has loaded in a new web process, or
  // with none. Once the core has declined, no web process is left for the
  // view, and a further death needs no signal.
  bool kill_renderer(Backend& backend, const std::string&) override {
    if (!start_page_loaded() || !watch_deaths(backend)) return false;
    auto serving = serving_process();
    if (!serving) {
      ADD_FAILURE() << serving.error();
      return false;
    }
    if (declined_) {
      EXPECT_FALSE(serving->has_value()) << "a web process serves the window the core let go";
      return !serving->has_value();
    }
    if (!*serving) {
      ADD_FAILURE() << "no web process serves the window";
      return false;
    }
    const auto [deaths, loads] = deaths_and_loads();
    if (!first_kill_loads_) first_kill_loads_ = loads;
    killed_.insert(**serving);
    if (::kill(**serving, SIGKILL) != 0) {
      ADD_FAILURE() << "kill " << **serving << ": " << std::strerror(errno);
      return false;
    }
    if (!wait_until([&] { return deaths_ > deaths; }, "WebKit to report the death")) return false;
    // The core answered inside WebKit's report. A script reaches the page of a
    // reload, queued for the new web process; with no process left it fails
    // at once.
    if (page_script(backend, "return 1;")) {
      return wait_until([&] { return start_page_loads() > loads; }, "the reloaded page");
    }
    serving = serving_process();
    if (!serving || serving->has_value()) {
      ADD_FAILURE() << "a script failed in the page of a web process that serves the window";
      return false;
    }
    declined_ = true;
    return true;
  }
  // Each reload loads the start page once more.
  std::optional<int> reloads(Backend&, const std::string&) override {
    if (!first_kill_loads_) return std::nullopt;
    std::lock_guard lock(mutex_);
    return start_page_loads() - *first_kill_loads_;
  }

  std::shared_ptr<Backend> another_copy() override { return make_backend(); }
  std::optional<bool> send_to_primary(const std::string& identifier,
                                      const std::string& bytes) override {
    return send_over_instance_stream(identifier, bytes);
  }

  std::shared_ptr<Backend> make_backend() const {
    gtk::GtkBackendOptions options;
    // No question is ever put to a person here: each is counted and dismissed.
    options.ask_media = [asked = questions_](const gtk::MediaAccessRequest&,
                                             gtk::MediaAnswer answer) {
      ++*asked;
      answer(std::nullopt);
    };
    return gtk::make_gtk_backend(std::move(options));
  }

 private:
  bool start_page_loaded() { return wait_loaded(servers().app.url("/")); }
  bool wait_loaded(const std::string& url) {
    std::unique_lock lock(mutex_);
    const bool loaded = changed_.wait_for(lock, LIMIT, [&] {
      return std::find(loaded_.begin(), loaded_.end(), url) != loaded_.end();
    });
    EXPECT_TRUE(loaded) << "waited for " << url << " to load";
    return loaded;
  }

  // Counts the deaths WebKit reports, after the backend has heard of each
  // (and the core has decided on a reload inside that).
  bool watch_deaths(Backend& backend) {
    return on_ui_and_wait(backend, [this] {
      if (std::exchange(watching_deaths_, true)) return;
      WebKitWebView* view = gtk_test::first_web_view();
      if (!view) return;
      g_signal_connect_after(view, "web-process-terminated",
                             G_CALLBACK(&GtkDriver::web_process_gone), this);
    });
  }
  static void web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer self) {
    if (reason != WEBKIT_WEB_PROCESS_CRASHED) return;
    auto* driver = static_cast<GtkDriver*>(self);
    std::lock_guard lock(driver->mutex_);
    ++driver->deaths_;
    driver->changed_.notify_all();
  }

  // The web process of the case's one window: the one that came after this
  // driver, before any window of its backend, and has not been killed. None
  // when the window has no web process; an error rather than a guess when
  // there are several.
  std::expected<std::optional<pid_t>, std::string> serving_process() const {
    std::vector<pid_t> serving;
    for (pid_t pid : gtk_test::live_web_processes()) {
      if (!before_.contains(pid) && !killed_.contains(pid)) serving.push_back(pid);
    }
    if (serving.size() > 1) {
      std::string listed;
      for (pid_t pid : serving) listed += " " + std::to_string(pid);
      return std::unexpected("several web processes could serve the window:" + listed);
    }
    if (serving.empty()) return std::nullopt;
    return serving.front();
  }

  std::pair<int, int> deaths_and_loads() {
    std::lock_guard lock(mutex_);
    return {deaths_, start_page_loads()};
  }
  int start_page_loads() const {  // under mutex_
    return static_cast<int>(std::count(loaded_.begin(), loaded_.end(), servers().app.url("/")));
  }
  bool wait_until(const std::function<bool()>& done, const char* what) {
    std::unique_lock lock(mutex_);
    const bool happened = changed_.wait_for(lock, LIMIT, done);
    EXPECT_TRUE(happened) << "waited for " << what;
    return happened;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> loaded_;
  std::vector<std::pair<std::string, bool>> decided_;
  std::shared_ptr<std::atomic<int>> questions_ = std::make_shared<std::atomic<int>>(0);
  // For kill_renderer, from the test thread (the count of deaths under mutex_).
  const std::set<pid_t> before_ = gtk_test::live_web_processes();
  std::set<pid_t> killed_;
  bool declined_ = false;
  std::optional<int> first_kill_loads_;
  int deaths_ = 0;
  bool watching_deaths_ = false;  // UI thread
};

BackendUnderTest gtk_backend() {
  BackendUnderTest under_test;
  under_test.name = "Gtk";
  under_test.make = [] {
    auto driver = std::make_shared<GtkDriver>();
    return BackendUnderTest::Made{driver->make_backend(), driver};
  };
  under_test.start_url = [] { return servers().app.url("/"); };
  return under_test;
}

INSTANTIATE_TEST_SUITE_P(Gtk, BackendConformance, testing::Values(gtk_backend()), case_name);

}  // namespace
}  // namespace platform::conformance
