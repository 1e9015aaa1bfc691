#include "platform/core/dialog_texts.hpp"

namespace platform::dialog_texts {
namespace {

// "マイクとカメラの使用", "画面の共有", both joined by "と"; the screen is
// shared rather than used, so it gets a phrase of its own.
std::string what_is_asked(MediaDevices devices) {
  std::string used;
  if (devices.microphone) used = "マイク";
  if (devices.camera) used += used.empty() ? "カメラ" : "とカメラ";
  if (!used.empty()) used += "の使用";
  if (devices.screen) used += used.empty() ? "画面の共有" : "と画面の共有";
  // A request for none of these (a kind the engine added later) still names the site.
  return used.empty() ? "メディアデバイスの使用" : used;
}

}  // namespace

std::string media_question(std::string_view origin, MediaDevices devices) {
  std::string text(origin);
  text += " に";
  text += what_is_asked(devices);
  text += "を許可しますか？";
  return text;
}

}  // namespace platform::dialog_texts
