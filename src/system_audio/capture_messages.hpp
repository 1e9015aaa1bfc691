// Texts of a capture that reach the page or standard error, byte for byte.
#pragma once

#include <string_view>

namespace talvoro::audio {

// What the page sees after any failed session (the detail goes to stderr only).
// One literal per text, so each can be compared by eye.
// clang-format off
inline constexpr std::string_view CAPTURE_ERROR =
    "PC の音声を取り込めません。スピーカーやヘッドホンなどの出力デバイスが有効になっているか確認してください。";
// clang-format on

// LoopbackCapture::start: the capture thread could not be created.
inline constexpr std::string_view START_FAILED = "会議の音声の録音を開始できませんでした。";

// LoopbackCapture::start: no stream started and no failure within 5 seconds.
inline constexpr std::string_view START_TIMED_OUT =
    "PC の音声を取り込む準備に時間がかかっています。もう一度お試しください。";

// Prefix of every standard-error line of the capture.
inline constexpr std::string_view LOG_PREFIX = "[talvoro] loopback: ";

// Detail after LOG_PREFIX when the thread cannot be created; the OS text follows.
inline constexpr std::string_view THREAD_FAILED = "スレッドを起こせない: ";

}  // namespace talvoro::audio
