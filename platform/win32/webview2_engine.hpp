// The engine of the shipped program: Microsoft Edge WebView2, loaded through
// WebView2Loader.dll. Its implementation (webview2_engine.cpp with the event
// handlers and option objects of webview2_events and webview2_options) is the
// only part of the backend that includes WebView2.h.
#pragma once

#include "platform/win32/engine.hpp"

namespace platform::win32 {

EngineFactory webview2_engine_factory();

}  // namespace platform::win32
