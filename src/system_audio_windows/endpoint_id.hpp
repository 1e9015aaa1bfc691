// A device's endpoint ID, the string that tells output devices apart.
#pragma once

#include <mmdeviceapi.h>
#include <windows.h>

#include <expected>
#include <string>

namespace talvoro::audio::wasapi {

// IMMDevice::GetId, copied out of its CoTaskMem buffer (which is freed here).
std::expected<std::wstring, HRESULT> read_endpoint_id(IMMDevice& device);

}  // namespace talvoro::audio::wasapi
