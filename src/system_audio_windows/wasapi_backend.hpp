// The Windows session backend: shared-mode WASAPI loopback of the default
// render device.
#pragma once

// windows.h first: the other Windows headers rely on its types.
#include <windows.h>

#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "src/system_audio/session.hpp"

namespace talvoro::audio::wasapi {

// Makes a session's device enumerator; tests hand out fakes through it.
using EnumeratorFactory =
    std::function<std::expected<Microsoft::WRL::ComPtr<IMMDeviceEnumerator>, HRESULT>()>;

// CoCreateInstance of the system's MMDeviceEnumerator.
std::expected<Microsoft::WRL::ComPtr<IMMDeviceEnumerator>, HRESULT> create_system_enumerator();

// Joins the calling thread to the multimedia class "Audio" (MMCSS, so that a
// loaded machine does not starve it): its handle, or the Win32 error.
using JoinAudioClass = std::function<std::expected<HANDLE, DWORD>()>;
using LeaveAudioClass = std::function<void(HANDLE)>;

struct WasapiDeps {
  // Empty means create_system_enumerator.
  EnumeratorFactory make_enumerator;
  // Where the backend's own notes go (text without the "[talvoro] loopback: "
  // prefix); empty means that prefix and a line on standard error.
  std::function<void(std::string_view)> note;
  // Empty: AvSetMmThreadCharacteristicsW(L"Audio") and AvRevertMmThreadCharacteristics.
  JoinAudioClass join_audio_class;
  LeaveAudioClass leave_audio_class;
};

// A backend for one capture thread: enters the multithreaded COM apartment and
// the MMCSS class "Audio" when made and leaves both when destroyed, all on that
// thread (a thread that cannot join the class is noted and captures anyway). Each session creates
// its own enumerator, opens the default render device for the console role,
// starts a loopback stream in float32 at the mix format's rate and channel
// count, and then a silent render stream on the same device; a render stream
// that cannot be opened is noted once per backend and the session captures
// without it.
std::unique_ptr<AudioBackend> make_wasapi_backend(WasapiDeps deps = {});

}  // namespace talvoro::audio::wasapi
