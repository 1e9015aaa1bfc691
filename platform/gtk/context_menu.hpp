// The page's right-click menu: WebKitGTK's default one offers Back, Forward,
// Stop and Reload (in English) on any right-click, and a reload ends whatever
// the page was doing. Only the entries that edit or copy stay.
#pragma once

#include <webkit2/webkit2.h>

namespace platform::gtk {

// Whether an entry of the default menu stays.
bool keeps_context_menu_action(WebKitContextMenuAction action);

// Removes the entries that do not stay, and the separators that would be left
// at either end or twice in a row. True when nothing is left.
bool filter_context_menu(WebKitContextMenu* menu);

// Connects the filter to `view`'s "context-menu" signal.
void limit_context_menu(WebKitWebView* view);

}  // namespace platform::gtk
