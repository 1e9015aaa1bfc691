#include "url/tests/system_idna.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace talvoro::url::testing_support {

bool running_under_wine() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version; Windows' does not.
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
#else
  return false;
#endif
}

}  // namespace talvoro::url::testing_support
