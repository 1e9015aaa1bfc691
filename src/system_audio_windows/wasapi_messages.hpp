// Step names of the WASAPI session's failure texts. Each text is
// "{step}: {HRESULT in hexadecimal} {the system's message for it}"; the capture
// thread prints it after "[talvoro] loopback: ".
#pragma once

#include <string_view>

namespace talvoro::audio::wasapi {

inline constexpr std::string_view ENUMERATOR_FAILED = "デバイスの列挙に失敗";
inline constexpr std::string_view NO_DEFAULT_DEVICE = "既定の出力デバイスが無い";
inline constexpr std::string_view DEVICE_ID_FAILED = "デバイス ID を読めない";
inline constexpr std::string_view AUDIO_CLIENT_FAILED = "IAudioClient を取れない";
inline constexpr std::string_view MIX_FORMAT_FAILED = "mix format を読めない";
// Followed by " ({rate}Hz/{channels}ch)" before the colon.
inline constexpr std::string_view INITIALIZE_FAILED = "loopback の初期化に失敗";
inline constexpr std::string_view CAPTURE_CLIENT_FAILED = "IAudioCaptureClient を取れない";
inline constexpr std::string_view START_FAILED = "取り込みを開始できない";
inline constexpr std::string_view PACKET_SIZE_FAILED = "パケットの確認に失敗";
inline constexpr std::string_view READ_FAILED = "読み出しに失敗";
inline constexpr std::string_view DEVICE_CHECK_FAILED = "既定の出力デバイスを確かめられない";

// The silent render stream that keeps loopback packets coming while nothing
// plays; the failing call's name and its HRESULT text follow.
inline constexpr std::string_view SILENT_RENDER_FAILED =
    "無音の再生ストリームを開けない (何も鳴っていない間は音が届かない)";

// A gap in the stream's device positions (the thread stalled and the engine's
// buffer overflowed, or the device glitched): filled with silence up to two
// seconds, a longer one's rest left out; or a discontinuity without a gap.
inline constexpr std::string_view GAP_FILLED = "音声の途切れを無音で埋めた";
inline constexpr std::string_view GAP_LEFT_OUT = "長すぎる分は詰めた";
inline constexpr std::string_view DISCONTINUITY_SEEN =
    "音声が途切れた (AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY)";

// The capture thread could not join the multimedia class "Audio" (MMCSS) and
// runs at normal priority; the system's text follows.
inline constexpr std::string_view MMCSS_FAILED =
    "MMCSS の \"Audio\" に登録できない (通常の優先度で取り込む)";

}  // namespace talvoro::audio::wasapi
