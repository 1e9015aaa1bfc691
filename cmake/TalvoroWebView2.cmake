# Microsoft's WebView2 SDK for the Windows build.
#
#   include(TalvoroWebView2)
#
# WEBVIEW2_SDK_DIR names a directory holding the SDK's include/WebView2.h and
# x64/WebView2Loader.dll (the Microsoft.Web.WebView2 package; the scripts pass
# ../shared/webview2-sdk). Without it a Windows configure stops with one line
# that says so (the leading space keeps CMake from wrapping it). Then:
#
#   talvoro::webview2_sdk          INTERFACE target: the SDK's headers (as system
#                                  headers, so -Werror never trips over them) and
#                                  a generated directory with the EventToken.h
#                                  that WebView2.h includes (MinGW-w64 names it
#                                  eventtoken.h)
#   TALVORO_WEBVIEW2_LOADER_DLL    the loader DLL that ships beside the executable
#   talvoro_webview2_loader_beside(<target>...)
#                                  copies the loader DLL into the directory of
#                                  each executable <target> when it is built
include_guard(GLOBAL)

set(WEBVIEW2_SDK_DIR "" CACHE PATH
    "Microsoft.Web.WebView2 SDK: a directory with include/WebView2.h and x64/WebView2Loader.dll")

set(_talvoro_webview2_how
    "pass -DWEBVIEW2_SDK_DIR=<dir> holding include/WebView2.h and x64/WebView2Loader.dll from the Microsoft.Web.WebView2 package (nuget install Microsoft.Web.WebView2 -Version 1.0.2478.35; here ../shared/webview2-sdk, see its README.md)")
if(WEBVIEW2_SDK_DIR STREQUAL "")
  message(FATAL_ERROR " The Windows build needs the WebView2 SDK and WEBVIEW2_SDK_DIR is not set: ${_talvoro_webview2_how}")
endif()
get_filename_component(_talvoro_webview2_dir "${WEBVIEW2_SDK_DIR}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
foreach(_file IN ITEMS include/WebView2.h x64/WebView2Loader.dll)
  if(NOT EXISTS "${_talvoro_webview2_dir}/${_file}")
    message(FATAL_ERROR " The Windows build needs the WebView2 SDK but ${_talvoro_webview2_dir}/${_file} does not exist: ${_talvoro_webview2_how}")
  endif()
endforeach()

set(TALVORO_WEBVIEW2_SDK_ROOT "${_talvoro_webview2_dir}")
set(TALVORO_WEBVIEW2_LOADER_DLL "${_talvoro_webview2_dir}/x64/WebView2Loader.dll")

set(_talvoro_webview2_shim "${CMAKE_BINARY_DIR}/_deps/webview2-shim")
file(CONFIGURE OUTPUT "${_talvoro_webview2_shim}/EventToken.h"
     CONTENT "// WebView2.h includes EventToken.h; MinGW-w64 ships the same header in lower case.\n#pragma once\n#include <eventtoken.h>\n"
     @ONLY)

add_library(talvoro_webview2_sdk INTERFACE)
add_library(talvoro::webview2_sdk ALIAS talvoro_webview2_sdk)
target_include_directories(talvoro_webview2_sdk SYSTEM INTERFACE
  "${_talvoro_webview2_dir}/include" "${_talvoro_webview2_shim}")

function(talvoro_webview2_loader_beside)
  foreach(target IN LISTS ARGN)
    get_target_property(dir ${target} BINARY_DIR)
    get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(out)
      set(dir "${out}")
    endif()
    string(MD5 key "${dir}")
    set(copy talvoro_webview2_loader_${key})
    if(NOT TARGET ${copy})
      add_custom_command(OUTPUT "${dir}/WebView2Loader.dll"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TALVORO_WEBVIEW2_LOADER_DLL}"
                "${dir}/WebView2Loader.dll"
        DEPENDS "${TALVORO_WEBVIEW2_LOADER_DLL}"
        COMMENT "WebView2Loader.dll beside the executables in ${dir}"
        VERBATIM)
      add_custom_target(${copy} DEPENDS "${dir}/WebView2Loader.dll")
    endif()
    add_dependencies(${target} ${copy})
  endforeach()
endfunction()
