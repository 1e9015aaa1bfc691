#include "platform/core/dialog_texts.hpp"

#include <gtest/gtest.h>

namespace platform::dialog_texts {
namespace {

TEST(MediaQuestion, EveryKindNamesTheOrigin) {
  struct Case {
    MediaDevices devices;
    const char* text;
  } cases[] = {
      {{true, false, false}, "https://app.example.jp にマイクの使用を許可しますか？"},
      {{false, true, false}, "https://app.example.jp にカメラの使用を許可しますか？"},
      {{true, true, false}, "https://app.example.jp にマイクとカメラの使用を許可しますか？"},
      {{false, false, true}, "https://app.example.jp に画面の共有を許可しますか？"},
      {{true, false, true}, "https://app.example.jp にマイクの使用と画面の共有を許可しますか？"},
      {{false, true, true}, "https://app.example.jp にカメラの使用と画面の共有を許可しますか？"},
      {{true, true, true},
       "https://app.example.jp にマイクとカメラの使用と画面の共有を許可しますか？"},
      {{false, false, false}, "https://app.example.jp にメディアデバイスの使用を許可しますか？"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_question("https://app.example.jp", c.devices), c.text);
  }
}

TEST(MediaQuestion, TheOriginIsPutInAsItIs) {
  // A port and an IPv6 host stay as the origin serializes them; braces in the
  // site's text are not taken for the placeholder a second time.
  for (const char* origin : {"http://127.0.0.1:47813", "http://[::1]:8080", "{origin}"}) {
    EXPECT_EQ(media_question(origin, {true, false, false}),
              std::string(origin) + " にマイクの使用を許可しますか？");
  }
}

}  // namespace
}  // namespace platform::dialog_texts
