// WebView2.h with what MinGW-w64 needs to use it: __uuidof for its interfaces
// (declarations generated from the header by gen_webview2_uuids.py). Included
// by the WebView2 engine's files only.
#pragma once

#include <windows.h>
// windows.h first: the COM headers rely on its definitions.
#include <objidl.h>

#include <WebView2.h>

#include "webview2_uuids.h"
