// The page's right-click menu keeps only what edits or copies.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gtk/context_menu.hpp"

namespace platform::gtk {
namespace {

using Action = WebKitContextMenuAction;
// Stands for a separator in the action lists, so a whole menu, dividers included, can be written
// and compared as one flat vector.
constexpr Action SEPARATOR = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Builds a real WebKit menu from a list, in order. The caller owns the returned menu and must
// unref it; the items belong to the menu once appended.
WebKitContextMenu* menu_of(const std::vector<Action>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (const Action action : actions) {
    webkit_context_menu_append(menu, action == SEPARATOR
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// Reads a menu back into the form menu_of takes, so the two can be compared directly. The GList
// belongs to the menu and must not be freed here.
std::vector<Action> actions_of(WebKitContextMenu* menu) {
  std::vector<Action> actions;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    actions.push_back(webkit_context_menu_item_is_separator(item)
                          ? SEPARATOR
                          : webkit_context_menu_item_get_stock_action(item));
  }
  return actions;
}

TEST(ContextMenu, OnlyEditingAndCopyEntriesStayWithoutStraySeparators) {
  struct Case {
    const char* name;
    std::vector<Action> given;
    std::vector<Action> kept;
  };
  // In the text field case the separator between Delete and Select All stays because kept entries
  // stand on both sides; the one after Select All goes, since Input Methods behind it is dropped.
  const std::vector<Case> cases = {
      {"a right-click on the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebKitContextMenu* menu = menu_of(c.given);
    // The filter edits the menu in place and returns true when nothing is left, so it has to run
    // before actions_of reads the result.
    EXPECT_EQ(filter_context_menu(menu), c.kept.empty()) << "an empty menu is not shown";
    EXPECT_EQ(actions_of(menu), c.kept);
    // EXPECT, unlike ASSERT, carries on after a mismatch, so this release is reached for failing
    // cases too.
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace platform::gtk
