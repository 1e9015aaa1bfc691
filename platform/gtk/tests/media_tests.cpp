// Microphone and camera requests against the real engine, with the prompt
// answered by the test instead of a person.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/dialog_texts.hpp"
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
    config_.start_url = app_.url("/index.html");
  }

  // The fixture machine has no sound card; WebKit's stand-in devices make the
  // request reach the permission decision as a real one would.
  static void use_mock_devices(Driver& driver) {
    driver.on_ui([] {
      WebKitWebView* view = first_web_view();
      webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    });
  }

  std::string ask(Driver& driver) { return driver.js(ASK_MICROPHONE, 20s).value_or("no answer"); }

  FixtureServer app_;
  FixtureServer other_;
  AppConfig config_;
};

TEST_F(Media, TheStartOriginAsksOnceAndTheAnswerIsRemembered) {
  ScriptedPrompt prompt({true});
  config_.options.ask_media = prompt.prompt();
  auto ran = run_app(config_, [&](Driver& driver) {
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
  config_.options.ask_media = prompt.prompt();
  auto ran = run_app(config_, [&](Driver& driver) {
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
  config_.options.ask_media = prompt.prompt();
  auto ran = run_app(config_, [&](Driver& driver) {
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

TEST_F(Media, AFrameOfAnotherOriginIsDeniedWithoutAsking) {
  // Each frame asks once it is there (after the mock devices are on) and
  // reports under its name; "nested" asks through an empty child frame of its
  // own, whose document shares its origin.
  const std::string ask = R"(<!doctype html><body><script>
    const name = location.hash.slice(1);
    let devices = navigator.mediaDevices;
    if (name === "nested") {
      const child = document.createElement("iframe");
      document.body.append(child);
      devices = child.contentWindow.navigator.mediaDevices;
    }
    devices.getUserMedia({audio: true})
        .then((s) => { s.getTracks().forEach((t) => t.stop()); return "granted"; },
              (e) => e.name)
        .then((outcome) => fetch("/report?" + name + "=" + outcome));
  </script></body>)";
  other_.serve_html("/ask.html", ask);
  app_.serve_html("/ask.html", ask);
  ScriptedPrompt prompt({true, true, true, true});
  config_.options.ask_media = prompt.prompt();
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(
        driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    use_mock_devices(driver);
    std::string frames;
    for (const char* name : {"plain", "delegated", "nested"}) {
      const bool delegate = std::string_view(name) != "plain";
      frames += std::string("<iframe ") + (delegate ? "allow='microphone' " : "") + "src='" +
                other_.url(std::string("/ask.html#") + name) + "'></iframe>";
    }
    frames += "<iframe src='" + app_.url("/ask.html#own") + "'></iframe>";
    ASSERT_TRUE(driver.js("document.body.insertAdjacentHTML('beforeend', " +
                              nlohmann::json(frames).dump() + "); return 1;",
                          20s));
    for (const char* name : {"plain", "delegated", "nested"}) {
      auto outcome = other_.wait_report(std::string(name) + "=", 20s);
      ASSERT_TRUE(outcome) << "the outcome of frame " << name;
      EXPECT_NE(outcome->find(std::string(name) + "=NotAllowedError"), std::string::npos)
          << *outcome;
    }
    auto own = app_.wait_report("own=", 20s);
    ASSERT_TRUE(own) << "the outcome of the page's own frame";
    EXPECT_NE(own->find("own=granted"), std::string::npos) << *own;
  });
  ASSERT_TRUE(ran) << ran.error();
  auto asked = prompt.asked();
  ASSERT_EQ(asked.size(), 1u) << "only the page's own frame was asked about";
  EXPECT_EQ(asked[0].origin, app_.origin());
}

// The question dialog on screen as the user sees it.
struct DialogSeen {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // labels, in the order they are laid out
  bool modal = false;
  bool on_the_window = false;
};

bool is_a(void* object, GType type) {
  return g_type_check_instance_is_a(static_cast<GTypeInstance*>(object), type) != 0;
}

void collect_buttons(GtkWidget* widget, std::vector<GtkButton*>& found) {
  if (is_a(widget, gtk_button_get_type())) found.push_back(reinterpret_cast<GtkButton*>(widget));
  if (is_a(widget, gtk_container_get_type())) {
    GList* children = gtk_container_get_children(reinterpret_cast<GtkContainer*>(widget));
    for (GList* child = children; child; child = child->next)
      collect_buttons(static_cast<GtkWidget*>(child->data), found);
    g_list_free(children);
  }
}

// Waits for the question dialog and presses its button labelled `press`, as a
// user would; the dialog's own buttons are the only way in.
std::optional<DialogSeen> press_in_dialog(Driver& driver, const std::string& press) {
  std::optional<DialogSeen> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    driver.on_ui([&] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item && !seen; item = item->next) {
        auto* window = static_cast<GtkWindow*>(item->data);
        auto* widget = reinterpret_cast<GtkWidget*>(window);
        if (!is_a(window, gtk_message_dialog_get_type()) || !gtk_widget_get_visible(widget)) {
          continue;
        }
        gchar* text = nullptr;
        g_object_get(window, "text", &text, static_cast<void*>(nullptr));
        const char* title = gtk_window_get_title(window);
        seen = DialogSeen{title ? title : "",
                          text ? text : "",
                          {},
                          gtk_window_get_modal(window) != 0,
                          gtk_window_get_transient_for(window) == web_windows().front()};
        g_free(text);
        std::vector<GtkButton*> buttons;
        collect_buttons(widget, buttons);
        GtkButton* target = nullptr;
        for (GtkButton* button : buttons) {
          const char* label = gtk_button_get_label(button);
          seen->buttons.emplace_back(label ? label : "");
          if (seen->buttons.back() == press) target = button;
        }
        if (target) gtk_button_clicked(target);
      }
      g_list_free(toplevels);
    });
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  return seen;
}

TEST_F(Media, WithoutAPromptANativeDialogAsksOnTheWindow) {
  namespace texts = platform::dialog_texts;
  struct Case {
    std::string_view press;
    const char* outcome;
  } cases[] = {{texts::MEDIA_ALLOW, "\"granted\""}, {texts::MEDIA_DENY, "\"NotAllowedError\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.press));
    auto ran = run_app(config_, [&](Driver& driver) {
      ASSERT_TRUE(
          driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
      use_mock_devices(driver);
      ASSERT_TRUE(driver.js(R"JS(
        window.__asked = navigator.mediaDevices.getUserMedia({audio: true}).then(
            (s) => { s.getTracks().forEach((t) => t.stop()); return "granted"; }, (e) => e.name);
      )JS"));
      auto dialog = press_in_dialog(driver, std::string(c.press));
      ASSERT_TRUE(dialog) << "no dialog appeared";
      EXPECT_EQ(dialog->title, texts::MEDIA_TITLE);
      EXPECT_EQ(dialog->text, app_.origin() + " にマイクの使用を許可しますか？");
      EXPECT_EQ(dialog->buttons, (std::vector<std::string>{std::string(texts::MEDIA_DENY),
                                                           std::string(texts::MEDIA_ALLOW)}));
      EXPECT_TRUE(dialog->modal);
      EXPECT_TRUE(dialog->on_the_window);
      EXPECT_EQ(driver.js("return await window.__asked;").value_or(""), c.outcome);
      EXPECT_EQ(ask(driver), c.outcome) << "remembered: no second dialog";
    });
    ASSERT_TRUE(ran) << ran.error();
  }
}

TEST(MediaQuestion, NamesTheOriginAndTheDevices) {
  EXPECT_EQ(platform::gtk::media_question({"https://app.example.jp", true, false, false}),
            "https://app.example.jp にマイクの使用を許可しますか？");
  EXPECT_EQ(platform::gtk::media_question({"https://app.example.jp", true, true, false}),
            "https://app.example.jp にマイクとカメラの使用を許可しますか？");
  EXPECT_EQ(platform::gtk::media_question({"https://a.example", true, true, true}),
            "https://a.example にマイクとカメラの使用と画面の共有を許可しますか？");
}

}  // namespace
}  // namespace gtk_test
