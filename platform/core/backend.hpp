// What an engine backend (headless, GTK + WebKitGTK, Win32 + WebView2) provides.
//
// The core (app.cpp, bridge.cpp, the built-in plugins) owns every policy: grants,
// routing, events, deep links. A backend only hosts web views, runs the UI loop
// and speaks to the operating system.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/core/image.hpp"

namespace platform {

enum class PageLoadEvent { Started, Finished };

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct WindowSpec {
  std::string label;
  std::string url;          // external start URL
  std::string init_script;  // runs in every main-frame document before its scripts
  std::string title;
  Size inner_size;  // logical pixels
  std::optional<Size> min_inner_size;
  Image icon;  // default window icon (may be empty)
};

// Engine events of one window; the backend calls them on the UI thread.
struct WindowEvents {
  // A main-frame navigation: true lets it go on, false cancels it before the
  // page is shown. Engines that cannot tell main-frame navigations apart when
  // they start ask when the main frame's response arrives (WebKitGTK).
  std::function<bool(const std::string& url)> navigation;
  std::function<void(const std::string& url, PageLoadEvent)> page_load;
  // A page call; the backend fills window_label and page_url from the engine.
  std::function<void(Invocation, Responder)> invoke;
  // The page asked for a new window (target=_blank, window.open) with this URL.
  std::function<void(const std::string& url)> new_window;
  // The user closed the window; it is gone after this returns.
  std::function<void()> closed;
};

// A native window with its web view. Every method runs on the UI thread.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual void set_title(const std::string& title) = 0;
  // nullopt removes the overlay.
  virtual void set_overlay_icon(const std::optional<Image>& image) = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual std::expected<void, std::string> navigate(const std::string& url) = 0;
};

// What a second copy of the program passes to the first.
struct SecondInstance {
  std::vector<std::string> args;  // including the program path
  std::string cwd;
};

enum class InstanceRole { Primary, Secondary };

class Backend {
 public:
  virtual ~Backend() = default;

  // The process's command line, program path first, and working directory.
  virtual std::vector<std::string> process_args() = 0;
  virtual std::string current_dir() = 0;

  // Takes the single-instance role for `identifier`. The primary gets every later
  // copy's arguments through `on_second`, on any thread. A secondary has handed
  // its own arguments and working directory to the primary when this returns.
  virtual std::expected<InstanceRole, std::string> acquire_single_instance(
      const std::string& identifier, std::function<void(SecondInstance)> on_second) = 0;

  // Runs `setup` on the calling thread, which becomes the UI thread, then the UI
  // loop until `quit`. An error from `setup` ends it at once and is returned.
  virtual std::expected<void, std::string> run(
      const std::function<std::expected<void, std::string>()>& setup) = 0;
  virtual void quit() = 0;

  // Queues `task` to run on the UI thread; any thread. Fails once the loop is gone.
  virtual std::expected<void, std::string> post(std::function<void()> task) = 0;

  // UI thread only.
  virtual std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(
      const WindowSpec& spec, WindowEvents events) = 0;

  // Hands a URL to the system's default handler; any thread.
  virtual std::expected<void, std::string> open_outside(const std::string& url) = 0;
};

}  // namespace platform
