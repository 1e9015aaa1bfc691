#include "platform/win32/webview2_options.hpp"

#include <cstring>

namespace platform::win32 {
namespace {

// The browser version this SDK (1.0.2478.35) was made for: the loader refuses
// a runtime older than that instead of failing on a missing interface later.
constexpr wchar_t TARGET_BROWSER_VERSION[] = L"124.0.2478.35";

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_task_copy(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

const wchar_t* target_browser_version() {
  return TARGET_BROWSER_VERSION;
}

LPWSTR co_task_copy(const std::wstring& text) {
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

SchemeRegistration::SchemeRegistration(std::wstring scheme, std::vector<std::wstring> origins)
    : scheme_(std::move(scheme)), origins_(std::move(origins)) {}

HRESULT SchemeRegistration::get_SchemeName(LPWSTR* name) {
  return copy_out(scheme_, name);
}

HRESULT SchemeRegistration::get_TreatAsSecure(BOOL* value) {
  if (!value) return E_POINTER;
  *value = secure_;
  return S_OK;
}

HRESULT SchemeRegistration::put_TreatAsSecure(BOOL value) {
  secure_ = value;
  return S_OK;
}

HRESULT SchemeRegistration::GetAllowedOrigins(UINT32* count, LPWSTR** origins) {
  if (!count || !origins) return E_POINTER;
  *count = 0;
  *origins = nullptr;
  if (origins_.empty()) return S_OK;
  auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
  if (!list) return E_OUTOFMEMORY;
  for (size_t i = 0; i < origins_.size(); ++i) {
    list[i] = co_task_copy(origins_[i]);
    if (!list[i]) {
      for (size_t j = 0; j < i; ++j) ::CoTaskMemFree(list[j]);
      ::CoTaskMemFree(list);
      return E_OUTOFMEMORY;
    }
  }
  *origins = list;
  *count = static_cast<UINT32>(origins_.size());
  return S_OK;
}

HRESULT SchemeRegistration::SetAllowedOrigins(UINT32 count, LPCWSTR* origins) {
  if (count > 0 && !origins) return E_POINTER;
  origins_.assign(origins, origins + count);
  return S_OK;
}

HRESULT SchemeRegistration::get_HasAuthorityComponent(BOOL* value) {
  if (!value) return E_POINTER;
  *value = authority_;
  return S_OK;
}

HRESULT SchemeRegistration::put_HasAuthorityComponent(BOOL value) {
  authority_ = value;
  return S_OK;
}

EnvironmentOptions::EnvironmentOptions(
    std::vector<Microsoft::WRL::ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes)
    : version_(TARGET_BROWSER_VERSION), schemes_(std::move(schemes)) {}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return copy_out(arguments_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  arguments_ = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) {
  return copy_out(language_, value);
}
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  language_ = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return copy_out(version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  version_ = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  if (!allow) return E_POINTER;
  *allow = single_sign_on_;
  return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  single_sign_on_ = allow;
  return S_OK;
}

HRESULT EnvironmentOptions::GetCustomSchemeRegistrations(
    UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) {
  if (!count || !registrations) return E_POINTER;
  *count = 0;
  *registrations = nullptr;
  if (schemes_.empty()) return S_OK;
  auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
      ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
  if (!list) return E_OUTOFMEMORY;
  for (size_t i = 0; i < schemes_.size(); ++i) {
    list[i] = schemes_[i].Get();
    list[i]->AddRef();  // the caller releases each
  }
  *registrations = list;
  *count = static_cast<UINT32>(schemes_.size());
  return S_OK;
}

HRESULT EnvironmentOptions::SetCustomSchemeRegistrations(
    UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) {
  if (count > 0 && !registrations) return E_POINTER;
  schemes_.assign(registrations, registrations + count);
  return S_OK;
}

}  // namespace platform::win32
