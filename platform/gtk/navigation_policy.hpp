// When a navigation is put to the window's navigation hook.
//
// WebKitGTK's navigation-action decision does not say which frame navigates, so
// it cannot tell a main-frame navigation from an iframe's. The response decision
// does: it marks the main frame's main resource. Navigations the engine loads
// itself therefore go to the hook when their main-frame response arrives (the
// document is never shown when the hook refuses it). A URL the engine cannot
// load (mailto:, tel:, a custom scheme) has no response, so it goes to the hook
// at the action, from whichever frame it comes.
#pragma once

#include <string_view>

namespace platform::gtk {

enum class HookPoint {
  AtAction,   // ask now; ignore the navigation when the hook says no
  AtResponse  // let it go on; ask when its main-frame response arrives
};

HookPoint hook_point_for(std::string_view uri);

}  // namespace platform::gtk
