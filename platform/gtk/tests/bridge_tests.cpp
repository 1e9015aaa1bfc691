// The page side of the bridge against the real engine: injection, answers of
// every kind, and refusal of documents that are not the window's page.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/core/command.hpp"
#include "platform/core/json.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/tests/fixture_pages.hpp"
#include "platform/gtk/tests/support/app_harness.hpp"
#include "platform/gtk/tests/support/child_process.hpp"
#include "platform/gtk/tests/support/https_fixture.hpp"

namespace gtk_test {
namespace {

using platform::Json;

// Key order is the producer's business; compare values.
nlohmann::json plain(const Json& value) {
  return nlohmann::json::parse(value.dump());
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.serve_html("/index.html",
                    reporting_page("index",
                                   "<iframe src='/frame.html'></iframe>"
                                   "<iframe src='" +
                                       other_.url("/frame-other.html") +
                                       "'></iframe><a id=next href='/second.html'>next</a>"));
    app_.serve_html("/second.html", reporting_page("second"));
    app_.serve_html("/frame.html", calling_frame("same"));
    other_.serve_html("/frame-other.html", calling_frame("other"));
    config_.start_url = app_.url("/index.html");
    config_.init_script = INIT_SCRIPT;
    config_.granted_origins = {app_.origin()};
  }

  Json run_js(Driver& driver, const std::string& body) {
    auto result = driver.js(body, 60s);
    if (!result) {
      ADD_FAILURE() << result.error();
      return Json();
    }
    return Json::parse(*result);
  }

  FixtureServer app_;
  FixtureServer other_;
  AppConfig config_;
};

TEST_F(Bridge, InitScriptRunsFirstInEveryMainFrameDocumentAndInNoFrame) {
  auto ran = run_app(config_, [&](Driver& driver) {
    EXPECT_TRUE(app_.wait_report("page=index&order=init,page&bridge=object", 20s));
    EXPECT_TRUE(app_.wait_report("init=" + app_.url("/index.html") + "&top=true", 5s));
    EXPECT_TRUE(app_.wait_report("early=/index.html", 10s)) << "the init script can call at once";
    EXPECT_TRUE(app_.wait_report("frame=same&init=no&bridge=undefined", 10s));
    EXPECT_TRUE(other_.wait_report("frame=other&init=no&bridge=undefined", 10s));
    ASSERT_TRUE(driver.js("document.getElementById('next').click();"));
    EXPECT_TRUE(app_.wait_report("page=second&order=init,page&bridge=object", 20s));
    EXPECT_TRUE(app_.wait_report("init=" + app_.url("/second.html") + "&top=true", 5s));
  });
  ASSERT_TRUE(ran) << ran.error();
  auto inits = [](const FixtureServer& server) {
    auto reports = server.reports();
    return std::count_if(reports.begin(), reports.end(),
                         [](const std::string& r) { return r.starts_with("init="); });
  };
  EXPECT_EQ(inits(app_), 2) << "index and second only, never the frame";
  EXPECT_EQ(inits(other_), 0);
}

TEST_F(Bridge, AFrameOfAnotherOriginGetsNothingButTheWindowsPageDoes) {
  // The other origin's frame is refused although the window's page (whose URL
  // the call would otherwise be attributed to) holds the grant.
  auto ran = run_app(config_, [&](Driver&) {
    auto other = other_.wait_report("other-call=", 20s);
    ASSERT_TRUE(other);
    EXPECT_NE(other->find("other-call=403"), std::string::npos) << *other;
    EXPECT_EQ(other->find("\"from\""), std::string::npos) << "no echo: " << *other;
    auto same = app_.wait_report("same-call=", 20s);
    ASSERT_TRUE(same);
    EXPECT_NE(same->find("same-call=200"), std::string::npos) << *same;
  });
  ASSERT_TRUE(ran) << ran.error();
}

void count_scheme_load(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request,
                       gpointer counter) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && std::string_view(uri).starts_with("ipc:")) ++*static_cast<std::atomic<int>*>(counter);
}

// Main-frame calls travel over the web-process module's socket, and over the
// URI scheme where the module is missing; the page gets the same answers either
// way, and only the bridge holds the module's function.
TEST_F(Bridge, MainFrameCallsTakeTheModulesSocketAndTheSchemeWithoutIt) {
  TempDir empty("no-web-extensions");
  struct Case {
    const char* what;
    std::string extensions_dir;
    bool over_scheme;
  };
  const Case cases[] = {{"with the module", "", false}, {"without it", empty.path(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_.options.web_extensions_dir = c.extensions_dir;
    std::atomic<int> scheme_loads{0};  // the engine's resource loads of the scheme
    auto ran = run_app(config_, [&](Driver& driver) {
      // This run's own page (the server keeps the reports of the run before).
      ASSERT_TRUE(driver.recorder().wait_load(
          {app_.url("/index.html"), platform::PageLoadEvent::Finished}, 20s));
      ASSERT_TRUE(driver.on_ui([&] {
        WebKitWebView* view = first_web_view();
        platform::gtk::connect_signal(view, "resource-load-started", &count_scheme_load,
                                      &scheme_loads);
      }));
      Json out = run_js(driver, R"JS(
        const b = window.__APP_BRIDGE__;
        const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: e}));
        const raw = new Uint8Array(await b.invoke("bytes", {size: 7684}));
        let pattern = true;
        for (let i = 0; i < raw.length && pattern; i++) pattern = raw[i] === ((i * 31 + 7) & 255);
        return {
          echo: await settle(b.invoke("echo", {text: "議事録"})),
          who: await settle(b.invoke("whoami")),
          raw: {length: raw.length, pattern},
          error: await settle(b.invoke("fail", {message: "録音できません"})),
          tooLarge: await settle(b.invoke("echo", {blob: "x".repeat(1100000)})),
          fromPool: await settle(b.invoke("later", {ms: 30, tag: "pool"})),
          functionLeft: Object.getOwnPropertyNames(window).filter((n) => n.includes("PageCall")),
        };
      )JS");
      EXPECT_EQ(plain(out["echo"]["ok"]), (nlohmann::json{{"text", "議事録"}}));
      EXPECT_EQ(plain(out["who"]["ok"]),
                (nlohmann::json{{"label", "main"}, {"page", app_.url("/index.html")}}));
      EXPECT_EQ(plain(out["raw"]), (nlohmann::json{{"length", 7684}, {"pattern", true}}));
      EXPECT_EQ(out["error"], (Json{{"error", "録音できません"}}));
      ASSERT_TRUE(out["tooLarge"]["error"].is_string()) << out.dump();
      EXPECT_NE(out["tooLarge"]["error"].get<std::string>().find("too large"), std::string::npos)
          << out.dump();
      EXPECT_EQ(plain(out["fromPool"]["ok"]), (nlohmann::json{{"ms", 30}, {"tag", "pool"}}));
      EXPECT_EQ(out["functionLeft"], Json::array());
    });
    ASSERT_TRUE(ran) << ran.error();
    // Six calls; the scheme carries all of them or none.
    if (c.over_scheme) {
      EXPECT_EQ(scheme_loads.load(), 6);
    } else {
      EXPECT_EQ(scheme_loads.load(), 0);
    }
  }
}

TEST_F(Bridge, AnswersJsonRawBytesAndErrorValues) {
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(app_.wait_report("page=index", 20s));
    Json out = run_js(driver, R"JS(
      const b = window.__APP_BRIDGE__;
      const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: e}));
      const describe = (buffer) => {
        const bytes = new Uint8Array(buffer);
        let pattern = true;
        for (let i = 0; i < bytes.length && pattern; i++) pattern = bytes[i] === ((i * 31 + 7) & 255);
        return {type: Object.prototype.toString.call(buffer), length: bytes.length, pattern};
      };
      return {
        echo: await settle(b.invoke("echo", {text: "日本語の議事録", n: 1.5, list: [true, null, {}]})),
        noArgs: await settle(b.invoke("echo")),
        who: await settle(b.invoke("whoami")),
        raw: describe(await b.invoke("bytes", {size: 40960})),
        rawEmpty: describe(await b.invoke("bytes", {size: 0})),
        // Around the sizes the engine is handed in slices: one, two, four, five.
        rawSizes: await Promise.all([3968, 3969, 7684, 7937, 15872, 15873].map(
            (size) => b.invoke("bytes", {size}).then(describe))),
        error: await settle(b.invoke("fail", {message: "録音できません"})),
        unknown: await settle(b.invoke("unhandled")),
        notGranted: await settle(b.invoke("plugin:app|version")),
        notAnObject: await settle(b.invoke("echo", [1, 2])),
        tooLarge: await settle(b.invoke("echo", {blob: "x".repeat(1100000)})),
        fromPool: await settle(b.invoke("later", {ms: 30, tag: "pool"})),
      };
    )JS");
    EXPECT_EQ(plain(out["echo"]["ok"]),
              nlohmann::json::parse(R"({"text":"日本語の議事録","n":1.5,"list":[true,null,{}]})"));
    EXPECT_EQ(out["noArgs"]["ok"], Json::object());
    EXPECT_EQ(plain(out["who"]["ok"]),
              (nlohmann::json{{"label", "main"}, {"page", app_.url("/index.html")}}));
    EXPECT_EQ(
        plain(out["raw"]),
        (nlohmann::json{{"type", "[object ArrayBuffer]"}, {"length", 40960}, {"pattern", true}}));
    EXPECT_EQ(out["rawEmpty"]["length"], 0);
    const int sizes[] = {3968, 3969, 7684, 7937, 15872, 15873};
    ASSERT_EQ(out["rawSizes"].size(), std::size(sizes)) << out.dump();
    for (size_t i = 0; i < std::size(sizes); ++i) {
      EXPECT_EQ(plain(out["rawSizes"][i]),
                (nlohmann::json{
                    {"type", "[object ArrayBuffer]"}, {"length", sizes[i]}, {"pattern", true}}));
    }
    EXPECT_EQ(out["error"], (Json{{"error", "録音できません"}}));
    EXPECT_EQ(out["unknown"], (Json{{"error", "command unhandled not found"}}));
    ASSERT_TRUE(out["notGranted"]["error"].is_string()) << out.dump();
    EXPECT_NE(out["notGranted"]["error"].get<std::string>().find("not allowed"), std::string::npos);
    ASSERT_TRUE(out["notAnObject"]["error"].is_string()) << out.dump();
    EXPECT_NE(out["notAnObject"]["error"].get<std::string>().find("JSON object"),
              std::string::npos);
    ASSERT_TRUE(out["tooLarge"]["error"].is_string()) << out.dump();
    EXPECT_NE(out["tooLarge"]["error"].get<std::string>().find("too large"), std::string::npos);
    EXPECT_EQ(plain(out["fromPool"]["ok"]), (nlohmann::json{{"ms", 30}, {"tag", "pool"}}));
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(Bridge, ConcurrentCallsAnsweredFromOtherThreadsReachTheirOwnPromises) {
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(app_.wait_report("page=index", 20s));
    Json out = run_js(driver, R"JS(
      const calls = [];
      for (let i = 0; i < 60; i++) {
        calls.push(window.__APP_BRIDGE__.invoke("later", {ms: (i * 7) % 40, i}));
      }
      const answers = await Promise.all(calls);
      return answers.every((a, i) => a.i === i);
    )JS");
    EXPECT_EQ(out, true);
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(Bridge, CallsInFlightWhenTheWindowClosesEndWithoutHarm) {
  bool ended = false;
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(app_.wait_report("page=index", 20s));
    ASSERT_TRUE(driver.js(R"JS(
      const b = window.__APP_BRIDGE__;
      for (let i = 0; i < 20; i++) b.invoke("later", {ms: 300 + i}).catch(() => {});
      b.invoke("bytes", {size: 2000000}).catch(() => {});
    )JS"));
    std::this_thread::sleep_for(50ms);
    ended = driver.close_window_and_wait_for_the_end();
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ended);
}

TEST_F(Bridge, WorksFromAnHttpsPageAsTheWebAppServesIt) {
  HttpsFixture https;
  ASSERT_TRUE(https.ready()) << "no HTTPS fixture (openssl, python3)";
  config_.granted_origins.push_back(https.origin());
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(driver.recorder().wait_load(
        {app_.url("/index.html"), platform::PageLoadEvent::Finished}, 20s));
    ASSERT_TRUE(driver.on_ui([&] {
      WebKitWebView* view = first_web_view();
      GTlsCertificate* certificate =
          g_tls_certificate_new_from_file(https.certificate().c_str(), nullptr);
      ASSERT_TRUE(certificate);
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                        certificate, "127.0.0.1");
      g_object_unref(certificate);
    }));
    auto window = driver.app().get_window("main");
    ASSERT_TRUE(window && window->navigate(https.origin() + "/index.html"));
    ASSERT_TRUE(driver.recorder().wait_load(
        {https.origin() + "/index.html", platform::PageLoadEvent::Finished}, 20s));
    Json out = run_js(driver, R"JS(
      const b = window.__APP_BRIDGE__;
      const raw = new Uint8Array(await b.invoke("bytes", {size: 4096}));
      return {secure: window.isSecureContext, who: await b.invoke("whoami"), rawLength: raw.length,
              rawLast: raw[4095]};
    )JS");
    EXPECT_EQ(out["secure"], true);
    EXPECT_EQ(out["who"]["page"], https.origin() + "/index.html");
    EXPECT_EQ(out["rawLength"], 4096);
    EXPECT_EQ(out["rawLast"], (4095 * 31 + 7) & 0xff);
  });
  ASSERT_TRUE(ran) << ran.error();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

TEST_F(Bridge, RoundTripTimes) {
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(app_.wait_report("page=index", 20s));
    Json out = run_js(driver, R"JS(
      const b = window.__APP_BRIDGE__;
      const time = async (call) => {
        for (let i = 0; i < 20; i++) await call(i);  // warm up
        const times = [];
        for (let i = 0; i < 200; i++) {
          const start = performance.now();
          await call(i);
          times.push(performance.now() - start);
        }
        return times;
      };
      let start = performance.now();
      const json = await time((i) => b.invoke("echo", {i, note: "small"}));
      const jsonTotal = performance.now() - start;
      start = performance.now();
      const raw = await time(() => b.invoke("bytes", {size: 40960}).then((r) => {
        if (r.byteLength !== 40960) throw "short answer";
      }));
      const rawTotal = performance.now() - start;
      return {json, raw, jsonTotal, rawTotal};
    )JS");
    ASSERT_TRUE(out.is_object()) << out.dump();
    for (const char* kind : {"json", "raw"}) {
      auto times = out[kind].get<std::vector<double>>();
      ASSERT_EQ(times.size(), 200u);
      // The page's clock has millisecond steps; the mean (from the whole run,
      // warm-up included) is finer.
      const double total = out[std::string(kind) + "Total"].get<double>();
      std::printf("[ timing   ] 200 %s round trips: median %.0f ms, p99 %.0f ms, mean %.2f ms\n",
                  kind == std::string("json") ? "small JSON" : "40 KB raw", percentile(times, 0.5),
                  percentile(times, 0.99), total / 220.0);
    }
  });
  ASSERT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace gtk_test
