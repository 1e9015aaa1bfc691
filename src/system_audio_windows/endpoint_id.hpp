// A device's endpoint ID, the string that tells output devices apart.
#pragma once

// windows.h first: the other Windows headers rely on its types.
#include <windows.h>

#include <mmdeviceapi.h>

#include <expected>
#include <string>

namespace talvoro::audio::wasapi {

// IMMDevice::GetId, copied out of its CoTaskMem buffer (which is freed here).
std::expected<std::wstring, HRESULT> read_endpoint_id(IMMDevice& device);

}  // namespace talvoro::audio::wasapi
