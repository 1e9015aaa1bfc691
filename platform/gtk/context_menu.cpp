#include "platform/gtk/context_menu.hpp"

#include <vector>

namespace platform::gtk {
namespace {

// An empty menu is not shown at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return filter_context_menu(menu) ? TRUE : FALSE;
}

}  // namespace

bool filter_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  bool last_was_separator = true;  // a separator first is dropped too
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (last_was_separator) dropped.push_back(item);
      last_was_separator = true;
      continue;
    }
    if (keeps_context_menu_action(webkit_context_menu_item_get_stock_action(item))) {
      last_was_separator = false;
    } else {
      dropped.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  const guint left = webkit_context_menu_get_n_items(menu);
  if (left > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, left - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

bool keeps_context_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

void limit_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace platform::gtk
