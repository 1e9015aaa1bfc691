// The Win32 + WebView2 backend (Windows).
//
// This header is all a program needs to pick the backend; it includes no
// WebView2 header.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/win32/engine.hpp"
#include "platform/win32/web_window.hpp"

namespace platform::win32 {

struct Win32BackendOptions {
  // Empty: WebView2.
  EngineFactory engine;
  // Empty: a native dialog asks the user. Only pages of a window's start
  // origin are ever put to it.
  PermissionPrompt ask_permission;
  // Empty: a message box tells the user why nothing can be shown.
  std::function<void(const std::string& caption, const std::string& message)> tell_engine_failure;
};

std::shared_ptr<platform::Backend> make_win32_backend(Win32BackendOptions options = {});

// What the user is told when the WebView2 Runtime is not installed.
std::string runtime_missing_message();

}  // namespace platform::win32
