# Toolchain file: cross-compiles the Windows variant with MinGW-w64 (x86_64,
# POSIX thread model, which gives std::thread and <mutex> their full support).
#
#   cmake --preset windows -DWEBVIEW2_SDK_DIR=../shared/webview2-sdk
#
# The presets "windows" (tests under Wine) and "windows-release" (the shipped
# executable, scripts/desktop-windows) use it. Debian packages:
# g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64 (scripts/setup).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALVORO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALVORO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVORO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVORO_MINGW_TRIPLET}-windres)

# Target headers and libraries come from the MinGW-w64 tree only; programs
# (Python for the generators, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TALVORO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The shell needs Windows 10 or later (WebView2, per-monitor DPI awareness v2):
# make that version's API visible in the MinGW-w64 headers.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# The runtime is linked dynamically by default: GCC 12's static libstdc++ fails
# to link at -O0 (multiple definitions of std::type_info::operator==). The
# shipped executable (preset windows-release, -O2) is linked with -static and
# needs no MinGW-w64 DLL; the test programs find the runtime DLLs through Wine's
# WINEPATH (cmake/TalvoroWine.cmake).
