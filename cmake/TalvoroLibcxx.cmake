# TALVORO_USES_LIBCXX: whether this build's C++ standard library is libc++ (the
# clang presets) rather than libstdc++.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <version>\n#ifndef _LIBCPP_VERSION\n#error libstdc++\n#endif\nint main() {}"
                          TALVORO_USES_LIBCXX)
