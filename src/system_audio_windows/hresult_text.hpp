// HRESULTs in the words of the failure texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace talvoro::audio::wasapi {

// "0x88890003" followed by a space and the system's message for the code
// (FormatMessage, in the user's language, UTF-8, without the trailing line
// break), or the hexadecimal alone when the system has no message for it.
std::string describe_hresult(HRESULT hr);

// "{step}: {describe_hresult(hr)}".
std::string failure_text(std::string_view step, HRESULT hr);

}  // namespace talvoro::audio::wasapi
