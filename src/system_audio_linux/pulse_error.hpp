// PulseAudio error codes and the failure texts built from them.
#pragma once

#include <string>
#include <string_view>

namespace talvoro::audio::pulse {

// A pa_error_code value, as pa_context_errno() reports it, or STOP_REQUESTED.
using ErrorCode = int;

// Not a PulseAudio code: a wait was given up because the capture was stopped.
inline constexpr ErrorCode STOP_REQUESTED = -1;

// Step names of the failure texts the capture thread prints. Each text is
// "{step}: {PulseAudio's description of the error}" on one line.
inline constexpr std::string_view CONNECT_FAILED = "PulseAudio に接続できない";
inline constexpr std::string_view NO_DEFAULT_SINK = "既定の出力デバイスが無い";
inline constexpr std::string_view RECORD_START_FAILED = "モニターの録音を開始できない";
inline constexpr std::string_view CONNECTION_LOST = "PulseAudio との接続が切れた";
inline constexpr std::string_view RECORD_ENDED = "モニターの録音が止まった";
inline constexpr std::string_view READ_FAILED = "読み出しに失敗";
inline constexpr std::string_view DEVICE_CHECK_FAILED = "既定の出力デバイスを確かめられない";

// PulseAudio's own description of `code`; never empty, never "OK" (a failure
// whose cause libpulse did not record reads as an unknown error).
// STOP_REQUESTED has a description of ours.
std::string describe(ErrorCode code);

// "{step}: {describe(code)}".
std::string failure_text(std::string_view step, ErrorCode code);

}  // namespace talvoro::audio::pulse
