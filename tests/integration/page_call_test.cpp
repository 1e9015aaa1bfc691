// Hostile request bodies against the running shell: refused with a clear text,
// and the shell keeps answering the page meanwhile.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/shell.hpp"

namespace talvoro {
namespace {

using testing::error_of;
using testing::Shell;

class HostileBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_process_flags();
    shell_ = Shell::start(std::make_shared<platform::headless::System>());
    ASSERT_TRUE(shell_->running());
  }
  platform::Reply body(const std::string& command, std::string_view text) {
    return shell_->backend().invoke_body("main", testing::APP_PAGE, command, text);
  }
  std::unique_ptr<Shell> shell_;
};

TEST_F(HostileBodies, BytesAfterTheArgumentsRefuseTheCall) {
  // Read up to the NUL only, this would be a well-formed stop.
  EXPECT_EQ(error_of(body("stop_meeting_capture",
                          std::string("{\"expected\":7}\0{\"expected\":\"x\"}", 32))),
            "request body is not valid JSON");
  EXPECT_EQ(error_of(body("stop_meeting_capture", "{\"expected\":7} {\"expected\":8}")),
            "request body is not valid JSON");
  EXPECT_TRUE(testing::is_json(body("stop_meeting_capture", "{\"expected\":7}\n"), nullptr));
}

TEST_F(HostileBodies, AMegabyteOfKeysIsRefusedWhileTheBridgeKeepsAnswering) {
  std::string keys = "{";
  for (int i = 0; i < 90000; ++i) keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
  keys += "}";
  ASSERT_LE(keys.size(), platform::MAX_INVOKE_BODY);
  std::vector<std::optional<std::string>> refused(2);
  std::vector<std::thread> senders;
  for (auto& slot : refused) {
    senders.emplace_back(
        [&, &slot = slot] { slot = error_of(body("start_meeting_capture", keys)); });
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(testing::is_json(shell_->invoke("meeting_capture_supported"), true)) << i;
  }
  for (auto& sender : senders) sender.join();
  for (const auto& each : refused) {
    EXPECT_EQ(each, "request body holds more than " + std::to_string(platform::MAX_INVOKE_VALUES) +
                        " values");
  }
  EXPECT_TRUE(testing::is_json(body("meeting_capture_supported", "{}"), true));
}

}  // namespace
}  // namespace talvoro
