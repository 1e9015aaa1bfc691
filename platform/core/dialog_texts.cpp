#include "platform/core/dialog_texts.hpp"

#include <iterator>

namespace platform::dialog_texts {
namespace {

constexpr std::string_view ORIGIN = "{origin}";

struct Question {
  bool microphone;
  bool camera;
  bool screen;
  std::string_view text;  // ORIGIN stands for the asking site
};

// One whole sentence per combination, so that each can be read by eye. A
// request for none of these (a kind the engine adds later) still names the site.
// clang-format off
constexpr Question QUESTIONS[] = {
    {true,  false, false, "{origin} にマイクの使用を許可しますか？"},
    {false, true,  false, "{origin} にカメラの使用を許可しますか？"},
    {true,  true,  false, "{origin} にマイクとカメラの使用を許可しますか？"},
    {false, false, true,  "{origin} に画面の共有を許可しますか？"},
    {true,  false, true,  "{origin} にマイクの使用と画面の共有を許可しますか？"},
    {false, true,  true,  "{origin} にカメラの使用と画面の共有を許可しますか？"},
    {true,  true,  true,  "{origin} にマイクとカメラの使用と画面の共有を許可しますか？"},
    {false, false, false, "{origin} にメディアデバイスの使用を許可しますか？"},
};
// clang-format on

std::string_view question_for(MediaDevices devices) {
  for (const Question& question : QUESTIONS) {
    if (question.microphone == devices.microphone && question.camera == devices.camera &&
        question.screen == devices.screen) {
      return question.text;
    }
  }
  return QUESTIONS[std::size(QUESTIONS) - 1].text;  // every combination is listed
}

}  // namespace

std::string media_question(std::string_view origin, MediaDevices devices) {
  std::string text(question_for(devices));
  // Only the sentence's own placeholder is replaced, whatever the origin holds.
  if (auto at = text.find(ORIGIN); at != std::string::npos) text.replace(at, ORIGIN.size(), origin);
  return text;
}

}  // namespace platform::dialog_texts
