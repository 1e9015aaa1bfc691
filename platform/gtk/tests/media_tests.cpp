// Microphone and camera requests against the real engine, with the prompt
// answered by the test instead of a person.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <thread>

#include "platform/gtk/media_dialog.hpp"
#include "platform/gtk/tests/fixture_pages.hpp"
#include "platform/gtk/tests/support/app_harness.hpp"

namespace gtk_test {
namespace {

using platform::PageLoadEvent;
using platform::gtk::MediaAccessRequest;

// The prompt's questions, and the answers it gives in turn.
class ScriptedPrompt {
 public:
  explicit ScriptedPrompt(std::vector<std::optional<bool>> answers)
      : answers_(std::move(answers)) {}
  platform::gtk::MediaPrompt prompt() {
    return [this](const MediaAccessRequest& request, platform::gtk::MediaAnswer answer) {
      std::optional<bool> given;
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(request);
        given = asked_.size() <= answers_.size() ? answers_[asked_.size() - 1] : std::nullopt;
      }
      answer(given);
    };
  }
  std::vector<MediaAccessRequest> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<bool>> answers_;
  std::vector<MediaAccessRequest> asked_;
};

// getUserMedia's outcome: "granted" or the error's name.
constexpr const char* ASK_MICROPHONE = R"JS(
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true});
    stream.getTracks().forEach((t) => t.stop());
    return "granted";
  } catch (e) {
    return e.name;
  }
)JS";

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.serve_html("/index.html", reporting_page("index"));
    other_.serve_html("/index.html", reporting_page("other"));
    spec_.start_url = app_.url("/index.html");
  }

  // The fixture machine has no sound card; WebKit's stand-in devices make the
  // request reach the permission decision as a real one would.
  static void use_mock_devices(Driver& driver) {
    driver.on_ui([] {
      auto* view = reinterpret_cast<WebKitWebView*>(
          gtk_bin_get_child(reinterpret_cast<GtkBin*>(web_windows().front())));
      webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    });
  }

  std::string ask(Driver& driver) { return driver.js(ASK_MICROPHONE, 20s).value_or("no answer"); }

  FixtureServer app_;
  FixtureServer other_;
  AppSpec spec_;
};

TEST_F(Media, TheStartOriginAsksOnceAndTheAnswerIsRemembered) {
  ScriptedPrompt prompt({true});
  spec_.options.ask_media = prompt.prompt();
  auto ran = run_app(spec_, [&](Driver& driver) {
    ASSERT_TRUE(
        driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    use_mock_devices(driver);
    EXPECT_EQ(ask(driver), "\"granted\"");
    EXPECT_EQ(ask(driver), "\"granted\"");
  });
  ASSERT_TRUE(ran) << ran.error();
  auto asked = prompt.asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].origin, app_.origin());
  EXPECT_TRUE(asked[0].microphone);
  EXPECT_FALSE(asked[0].camera);
}

TEST_F(Media, ADismissedQuestionDeniesOnceAndIsAskedAgain) {
  ScriptedPrompt prompt({std::nullopt, false});
  spec_.options.ask_media = prompt.prompt();
  auto ran = run_app(spec_, [&](Driver& driver) {
    ASSERT_TRUE(
        driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    use_mock_devices(driver);
    EXPECT_EQ(ask(driver), "\"NotAllowedError\"");  // dismissed
    EXPECT_EQ(ask(driver), "\"NotAllowedError\"");  // asked again, denied
    EXPECT_EQ(ask(driver), "\"NotAllowedError\"");  // remembered
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(prompt.asked().size(), 2u);
}

TEST_F(Media, AnyOtherOriginIsDeniedWithoutAsking) {
  ScriptedPrompt prompt({true, true});
  spec_.options.ask_media = prompt.prompt();
  auto ran = run_app(spec_, [&](Driver& driver) {
    ASSERT_TRUE(
        driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    auto window = driver.app().get_window("main");
    ASSERT_TRUE(window && window->navigate(other_.url("/index.html")));
    ASSERT_TRUE(
        driver.recorder().wait_load({other_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    use_mock_devices(driver);
    EXPECT_EQ(ask(driver), "\"NotAllowedError\"");
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(prompt.asked().empty());
}

// The question dialogs on screen, answered with `response` when given.
struct DialogSeen {
  std::string text;
  bool modal = false;
  bool on_the_window = false;
};

std::optional<DialogSeen> answer_dialog(Driver& driver, std::optional<int> response) {
  std::optional<DialogSeen> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    driver.on_ui([&] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item && !seen; item = item->next) {
        auto* window = static_cast<GtkWindow*>(item->data);
        if (!g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(window),
                                        gtk_message_dialog_get_type()) ||
            !gtk_widget_get_visible(reinterpret_cast<GtkWidget*>(window))) {
          continue;
        }
        gchar* text = nullptr;
        g_object_get(window, "text", &text, static_cast<void*>(nullptr));
        seen = DialogSeen{text ? text : "", gtk_window_get_modal(window) != 0,
                          gtk_window_get_transient_for(window) == web_windows().front()};
        g_free(text);
        if (response) gtk_dialog_response(reinterpret_cast<GtkDialog*>(window), *response);
      }
      g_list_free(toplevels);
    });
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  return seen;
}

TEST_F(Media, WithoutAPromptANativeDialogAsksOnTheWindow) {
  auto ran = run_app(spec_, [&](Driver& driver) {
    ASSERT_TRUE(
        driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    use_mock_devices(driver);
    ASSERT_TRUE(driver.js(R"JS(
      window.__asked = navigator.mediaDevices.getUserMedia({audio: true}).then(
          (s) => { s.getTracks().forEach((t) => t.stop()); return "granted"; }, (e) => e.name);
    )JS"));
    auto dialog = answer_dialog(driver, GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(dialog) << "no dialog appeared";
    EXPECT_EQ(dialog->text, app_.origin() + " wants to use your microphone.");
    EXPECT_TRUE(dialog->modal);
    EXPECT_TRUE(dialog->on_the_window);
    EXPECT_EQ(driver.js("return await window.__asked;").value_or(""), "\"granted\"");
    EXPECT_EQ(ask(driver), "\"granted\"") << "remembered: no second dialog";
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST(MediaQuestion, NamesTheOriginAndTheDevices) {
  EXPECT_EQ(platform::gtk::media_question({"https://app.example.jp", true, false, false}),
            "https://app.example.jp wants to use your microphone.");
  EXPECT_EQ(platform::gtk::media_question({"https://app.example.jp", true, true, false}),
            "https://app.example.jp wants to use your microphone and camera.");
  EXPECT_EQ(platform::gtk::media_question({"https://a.example", true, true, true}),
            "https://a.example wants to use your microphone, camera and screen.");
}

}  // namespace
}  // namespace gtk_test
