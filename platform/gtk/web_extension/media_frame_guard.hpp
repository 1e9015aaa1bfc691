// WebKitGTK tells the UI process which page asks for a device, never which
// frame: a frame of another origin that the page delegated the microphone to
// would be asked about under the page's own origin. So in every frame whose
// document is not of the page's origin, the capture entry points refuse at
// once, before any script of that document runs; whatever asks the UI process
// then comes from a document of the page's origin.
#pragma once

#include <string_view>

namespace platform::gtk {

// Whether a frame showing `frame_uri` inside a page showing `page_uri` keeps
// the capture entry points: only when both are of one http(s) origin.
bool frame_may_capture(std::string_view frame_uri, std::string_view page_uri);

// Web process: guards every frame's window object from now on.
void guard_media_in_foreign_frames();

}  // namespace platform::gtk
