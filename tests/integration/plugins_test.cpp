// The companion plugins when the grants let a call through: push is unsupported
// on desktop, the sign-in plugin answers nothing.
#include <gtest/gtest.h>

#include "tests/support/shell.hpp"

namespace talvoro {
namespace {

using platform::Json;
using testing::error_of;

TEST(CompanionPlugins, PushAnswersUnsupportedAndKnowsNoOtherCommand) {
  const std::vector<std::string> commands = {
      "plugin:talvoro-push|register",    "plugin:talvoro-push|permission_state",
      "plugin:talvoro-push|get_current", "plugin:talvoro-push|unregister",
      "plugin:talvoro-auth|register",    "plugin:talvoro-auth|login"};
  auto shell = testing::Shell::start(
      std::make_shared<platform::headless::System>(),
      {.edit_context = [&](platform::Context& context) {
        for (const auto& command : commands) {
          context.grants.push_back({command, "main", false, {"https://app.talvoro.jp/*"}});
        }
      }});
  ASSERT_TRUE(shell->running());
  for (const Json& args : {Json::object(), Json{{"anything", {1, 2}}, {"state", "granted"}}}) {
    EXPECT_EQ(error_of(shell->invoke("plugin:talvoro-push|register", args)), "unsupported");
    EXPECT_EQ(error_of(shell->invoke("plugin:talvoro-push|permission_state", args)), "unsupported");
  }
  for (const char* missing : {"plugin:talvoro-push|get_current", "plugin:talvoro-push|unregister",
                              "plugin:talvoro-auth|register", "plugin:talvoro-auth|login"}) {
    EXPECT_EQ(error_of(shell->invoke(missing)), std::string("command ") + missing + " not found");
  }
  EXPECT_EQ(shell->quit(), 0);
}

}  // namespace
}  // namespace talvoro
