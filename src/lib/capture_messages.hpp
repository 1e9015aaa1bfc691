// The capture service's texts for the page, exactly as the web app shows them.
#pragma once

#include <string_view>

namespace talvoro::messages {

inline constexpr std::string_view CAPTURE_TOO_LONG =
    "録音が長すぎるため、会議の音声の取り込みを停止しました (最大 8 時間)。";
inline constexpr std::string_view CAPTURE_CANNOT_START = "会議の音声の録音を開始できませんでした。";
inline constexpr std::string_view CAPTURE_NOT_STARTED = "会議の音声の録音は開始されていません。";
inline constexpr std::string_view CAPTURE_STOPPED = "会議の音声の録音は停止しています。";
inline constexpr std::string_view CAPTURE_IDLE =
    "会議の音声の取り込みは、しばらく使われていなかったため停止しました。";

}  // namespace talvoro::messages
