#include "src/system_audio_windows/endpoint_id.hpp"

#include <combaseapi.h>

#include <memory>

namespace talvoro::audio::wasapi {
namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::expected<std::wstring, HRESULT> read_endpoint_id(IMMDevice& device) {
  LPWSTR raw = nullptr;
  const HRESULT hr = device.GetId(&raw);
  std::unique_ptr<wchar_t, CoTaskMemDeleter> id(raw);
  if (FAILED(hr)) return std::unexpected(hr);
  if (!id) return std::unexpected(E_POINTER);
  return std::wstring(id.get());
}

}  // namespace talvoro::audio::wasapi
