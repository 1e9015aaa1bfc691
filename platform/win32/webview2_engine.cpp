#include "platform/win32/webview2_engine.hpp"

namespace platform::win32 {

EngineFactory webview2_engine_factory() {
  return [](HWND, const EngineSettings&, std::shared_ptr<EngineEvents>, EngineReady ready) {
    ready(std::unexpected(EngineFailure{"not built with WebView2", true}));
  };
}

}  // namespace platform::win32
