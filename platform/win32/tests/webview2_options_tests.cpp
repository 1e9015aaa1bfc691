// The COM objects of our own that WebView2 is handed: reference counts,
// QueryInterface, and what the environment reads from the options. A fault
// here would only show on a real Windows machine, as a crash or a bridge that
// the engine never registers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/com_object.hpp"
#include "platform/win32/webview2_options.hpp"

namespace platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// Copies a string that the callee allocated with the COM task allocator, then frees the original,
// as the caller must. Null gives an empty string, and CoTaskMemFree accepts null.
std::wstring take(LPWSTR text) {
  std::wstring copy = text ? text : L"";
  ::CoTaskMemFree(text);
  return copy;
}

// Reads the count by taking a reference and giving it back: with one owner, AddRef makes it 2 and
// Release returns 1.
ULONG references(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

ComPtr<EnvironmentOptions> options_with_bridge() {
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes{
      make_com<SchemeRegistration>(L"ipc", std::vector<std::wstring>{L"https://app.example"})};
  return make_com<EnvironmentOptions>(std::move(schemes));
}

TEST(WebView2Options, AnswerForTheirInterfacesWithOneIdentityAndCountReferences) {
  auto options = options_with_bridge();
  // The cast picks one of the object's several IUnknown bases, which would be ambiguous otherwise.
  // A count of 1 shows that make_com hands over the first reference without adding another.
  EXPECT_EQ(references(static_cast<ICoreWebView2EnvironmentOptions*>(options.Get())), 1u);
  ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
  ASSERT_EQ(options.As(&schemes), S_OK);
  ComPtr<IUnknown> one;
  ComPtr<IUnknown> two;
  ASSERT_EQ(options.As(&one), S_OK);
  ASSERT_EQ(schemes.As(&two), S_OK);
  EXPECT_EQ(one.Get(), two.Get()) << "COM identity: one IUnknown whichever way it is asked";
  ComPtr<ICoreWebView2> unrelated;
  EXPECT_EQ(options.As(&unrelated), E_NOINTERFACE);
  EXPECT_EQ(unrelated.Get(), nullptr);
}

TEST(WebView2Options, HandTheBridgeSchemeToTheEnvironmentAsCopiesItMayFree) {
  auto options = options_with_bridge();
  ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
  ASSERT_EQ(options.As(&schemes), S_OK);
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(schemes->GetCustomSchemeRegistrations(&count, &list), S_OK);
  ASSERT_EQ(count, 1u);
  auto scheme = adopt(list[0]);  // the caller owns one reference of each
  ::CoTaskMemFree(list);
  LPWSTR name = nullptr;
  ASSERT_EQ(scheme->get_SchemeName(&name), S_OK);
  EXPECT_EQ(take(name), L"ipc");
  BOOL secure = FALSE;
  BOOL authority = FALSE;
  scheme->get_TreatAsSecure(&secure);
  scheme->get_HasAuthorityComponent(&authority);
  EXPECT_TRUE(secure) << "an https page may only call a secure scheme";
  EXPECT_TRUE(authority) << "ipc://localhost/<command> has a host";
  UINT32 origin_count = 0;
  LPWSTR* origins = nullptr;
  ASSERT_EQ(scheme->GetAllowedOrigins(&origin_count, &origins), S_OK);
  ASSERT_EQ(origin_count, 1u);
  EXPECT_EQ(take(origins[0]), L"https://app.example");
  ::CoTaskMemFree(origins);
  // One reference came with list[0] and now belongs to scheme, the other stays in the options. A
  // count of 3 would be a leak; 1 would mean the options gave away their own.
  EXPECT_EQ(references(scheme.Get()), 2u) << "ours and the options' own";

  LPWSTR version = nullptr;
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&version), S_OK);
  EXPECT_FALSE(take(version).empty());
  // A null out pointer has to come back as an error, not be written through.
  EXPECT_EQ(options->get_Language(nullptr), E_POINTER);
}

TEST(WebView2Options, ReplacedRegistrationsAreHeldAndTheOldOnesLetGo) {
  auto options = options_with_bridge();
  auto other = make_com<SchemeRegistration>(L"other", std::vector<std::wstring>{});
  ICoreWebView2CustomSchemeRegistration* raw = other.Get();
  // The raw pointer is only lent, so the options must add their own reference: 2 together with the
  // one in other. Setting an empty list drops it back to 1.
  ASSERT_EQ(options->SetCustomSchemeRegistrations(1, &raw), S_OK);
  EXPECT_EQ(references(other.Get()), 2u);
  ASSERT_EQ(options->SetCustomSchemeRegistrations(0, nullptr), S_OK);
  EXPECT_EQ(references(other.Get()), 1u);
  // Starts at 7 so that the zero expected below must have been written by the call.
  UINT32 count = 7;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(options->GetCustomSchemeRegistrations(&count, &list), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

TEST(ComCallback, ForwardsInvokeAndNeverLetsAnExceptionReachTheEngine) {
  int calls = 0;
  auto handler = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [&calls](HRESULT hr, LPCWSTR id) {
        // Counted before the throw, so the total reaches 2 although the second call does not
        // return normally.
        ++calls;
        if (std::wstring(id) == L"throw") throw std::runtime_error("oops");
        return hr;
      });
  EXPECT_EQ(handler->Invoke(E_ABORT, L"a"), E_ABORT);
  // An exception must not cross the COM boundary, so the wrapper turns it into a failure code; an
  // ordinary result passes through unchanged.
  EXPECT_EQ(handler->Invoke(S_OK, L"throw"), E_UNEXPECTED);
  EXPECT_EQ(calls, 2);
}

TEST(ComCallback, TheLastReleaseDestroysWhatTheHandlerHolds) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  {
    auto handler = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [held](HRESULT, LPCWSTR) { return S_OK; });
    // From here the lambda's copy is the sole owner, so watch shows whether the callable still
    // exists.
    held.reset();
    handler->AddRef();
    // The count goes 1, 2, 1: a release that leaves a reference must not destroy the handler.
    handler->Release();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace platform::win32
