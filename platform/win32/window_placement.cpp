#include "platform/win32/window_placement.hpp"

#include <algorithm>

namespace platform::win32 {

Placement place_in_work_area(const RECT& work_area, SIZE wanted, SIZE least) {
  const LONG room_x = std::max<LONG>(0, work_area.right - work_area.left);
  const LONG room_y = std::max<LONG>(0, work_area.bottom - work_area.top);
  const LONG width = std::clamp<LONG>(wanted.cx, 0, room_x);
  const LONG height = std::clamp<LONG>(wanted.cy, 0, room_y);
  Placement placement;
  placement.outer.left = work_area.left + (room_x - width) / 2;
  placement.outer.top = work_area.top + (room_y - height) / 2;
  placement.outer.right = placement.outer.left + width;
  placement.outer.bottom = placement.outer.top + height;
  placement.maximised = least.cx > room_x || least.cy > room_y;
  return placement;
}

}  // namespace platform::win32
