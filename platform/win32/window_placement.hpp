// Where the main window opens: its wanted size, clamped to the monitor's work
// area (the screen less the taskbar) and centred in it; maximised when even
// its minimum does not fit there. Pure arithmetic on physical pixels.
#pragma once

#include <windows.h>

namespace platform::win32 {

struct Placement {
  RECT outer{};            // the normal (restored) rectangle
  bool maximised = false;  // shown maximised: the minimum does not fit
};

// `wanted` and `least` are outer sizes (frame included) at the monitor's DPI.
Placement place_in_work_area(const RECT& work_area, SIZE wanted, SIZE least);

}  // namespace platform::win32
