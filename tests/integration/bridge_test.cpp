// Who may call what through the bridge, and what bad input gets back.
#include <gtest/gtest.h>

#include "tests/support/shell.hpp"

namespace talvoro {
namespace {

using platform::Json;
using testing::error_of;
using testing::Shell;

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_process_flags();
    shell_ = Shell::start(std::make_shared<platform::headless::System>());
    ASSERT_TRUE(shell_->running());
  }
  // A command that is refused before any handler runs.
  void expect_refused(const std::string& command, const std::string& page,
                      const std::string& window = "main") {
    auto reply = shell_->invoke(command, Json::object(), page, window);
    auto error = error_of(reply);
    ASSERT_TRUE(error) << command << " from " << page << ": " << testing::describe(reply);
    EXPECT_NE(error->find(command), std::string::npos) << *error;
    EXPECT_NE(error->find("not allowed"), std::string::npos) << *error;
  }
  std::unique_ptr<Shell> shell_;
};

TEST_F(Bridge, CaptureCommandsAreOpenToEveryPageOfTheOriginInTheMainWindow) {
  for (const char* page :
       {"https://app.talvoro.jp/", "https://app.talvoro.jp/meetings/42?tab=notes#top",
        "https://app.talvoro.jp:443/settings", "https://app.talvoro.jp/?client=desktop"}) {
    EXPECT_TRUE(testing::is_json(shell_->invoke("meeting_capture_supported", {}, page), true))
        << page;
    // Reached the handler: with no capture running the read says so.
    EXPECT_EQ(error_of(shell_->invoke("read_meeting_capture", {}, page)),
              "会議の音声の録音は開始されていません。")
        << page;
    EXPECT_TRUE(testing::is_json(shell_->invoke("stop_meeting_capture", {}, page), nullptr))
        << page;
  }
}

TEST_F(Bridge, OtherOriginsAndOtherWindowsGetNothing) {
  const char* commands[] = {"meeting_capture_supported", "start_meeting_capture",
                            "read_meeting_capture", "stop_meeting_capture"};
  const char* pages[] = {
      "http://app.talvoro.jp/",
      "https://app.talvoro.jp:8443/",
      "https://evil.example/",
      "https://app.talvoro.jp.evil.example/",
      "https://evil.example/app.talvoro.jp",
      "https://app.talvoro.jp@evil.example/",
      "https://sub.app.talvoro.jp/",
      "about:blank",
      "data:text/html,hi",
      "not a url",
  };
  for (const char* command : commands) {
    for (const char* page : pages) expect_refused(command, page);
  }
}

TEST_F(Bridge, PlatformAndPluginCommandsAreRefusedToTheWebApp) {
  for (const char* command :
       {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:event|emit",
        "plugin:window|set_title", "plugin:window|set_focus", "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir", "plugin:deep-link|get_current",
        "plugin:talvoro-push|register", "plugin:talvoro-push|permission_state",
        "plugin:talvoro-push|get_current", "plugin:talvoro-push|unregister",
        "plugin:talvoro-auth|anything", "plugin:single-instance|x", "no_such_command"}) {
    expect_refused(command, testing::APP_PAGE);
  }
  EXPECT_TRUE(shell_->system().opened().empty());
  EXPECT_EQ(shell_->main_window().title, "TAL:VORO");
}

TEST_F(Bridge, BadInputGetsAClearErrorAndNoCrash) {
  auto& backend = shell_->backend();
  auto body = [&](std::string_view text) {
    return error_of(backend.invoke_body("main", testing::APP_PAGE, "stop_meeting_capture", text));
  };
  EXPECT_EQ(body("[1, 2]"), "command arguments must be a JSON object, got array");
  EXPECT_EQ(body("\"text\""), "command arguments must be a JSON object, got string");
  EXPECT_EQ(body("{\"expected\": "), "request body is not valid JSON");
  EXPECT_EQ(body("\xff\xfe"), "request body is not valid JSON");
  EXPECT_EQ(body(std::string(200, '[') + std::string(200, ']')),
            "request body nests deeper than 128 levels");
  EXPECT_EQ(body("{\"a\": \"" + std::string(500, '[') + "\"}"), std::nullopt)
      << "brackets inside strings do not count";
  auto big = body("{\"x\": \"" + std::string(platform::MAX_INVOKE_BODY, 'a') + "\"}");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->starts_with("request body too large")) << *big;

  struct Case {
    Json expected;
    const char* got;
  } wrong[] = {{"1", "string \"1\""},  {-1, "negative integer -1"}, {1.5, "number 1.5"},
               {true, "boolean true"}, {Json::array(), "array []"}, {Json::object(), "object {}"}};
  for (const auto& c : wrong) {
    auto error = error_of(shell_->invoke("stop_meeting_capture", {{"expected", c.expected}}));
    EXPECT_EQ(error, std::string("invalid args `expected` for command `stop_meeting_capture`: "
                                 "invalid type: ") +
                         c.got + ", expected an unsigned 64-bit integer");
  }
  // Still serving.
  EXPECT_TRUE(testing::is_json(shell_->invoke("meeting_capture_supported"), true));
  EXPECT_TRUE(
      testing::is_json(shell_->invoke("stop_meeting_capture", {{"expected", nullptr}}), nullptr));
}

}  // namespace
}  // namespace talvoro
