// The engine of the shipped program: Microsoft Edge WebView2, loaded through
// WebView2Loader.dll. Its implementation (webview2_engine.cpp with the event
// handlers and option objects of webview2_events and webview2_options) is the
// only part of the backend that includes WebView2.h.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/win32/engine.hpp"

namespace platform::win32 {

// How the loader DLL is reached: LoadLibraryW and GetProcAddress in the
// program; tests hand out exports of their own.
struct WebView2Loader {
  std::function<HMODULE(const wchar_t* name)> load_library;
  std::function<void*(HMODULE module, const char* name)> find_export;
};
WebView2Loader system_webview2_loader();

EngineFactory webview2_engine_factory(WebView2Loader loader = system_webview2_loader());

}  // namespace platform::win32
