# Toolchain file: cross-compiles the Windows variant with MinGW-w64 (x86_64,
# POSIX thread model, which gives std::thread and <mutex> their full support).
#
#   cmake -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
#
# scripts/desktop-windows configures and builds with it; configuring by hand,
# also pass -Dnlohmann_json_DIR=<a copy of its CMake package and headers outside
# /usr>, as the script does, so that /usr/include never reaches the compiler.
# Debian packages: g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64.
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

# The C++ runtime is linked dynamically: GCC 12's static libstdc++ clashes with
# C++23 code over std::type_info::operator== (GCC bug 110572). The runtime DLLs
# (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) go beside the executable;
# scripts/desktop-windows copies them there.
