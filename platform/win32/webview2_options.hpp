// The environment options WebView2 is created with, as COM objects of our
// own (the SDK's helper for them needs <wrl/implements.h>, which MinGW-w64
// lacks): the browser version the SDK was built for and the bridge's custom
// scheme, registered for the pages that may call it.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/com_object.hpp"
#include "platform/win32/webview2_sdk.hpp"

namespace platform::win32 {

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring scheme, std::vector<std::wstring> allowed_origins);

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override;
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override;
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override;
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override;

 private:
  std::wstring scheme_;
  std::vector<std::wstring> origins_;
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
};

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit EnvironmentOptions(
      std::vector<Microsoft::WRL::ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes);

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override;
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override;

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_;
  BOOL single_sign_on_ = FALSE;
  std::vector<Microsoft::WRL::ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

// The oldest browser version this build works with (TargetCompatibleBrowserVersion).
const wchar_t* target_browser_version();

// A CoTaskMemAlloc'ed copy, as COM getters hand out strings.
LPWSTR co_task_copy(const std::wstring& text);

}  // namespace platform::win32
