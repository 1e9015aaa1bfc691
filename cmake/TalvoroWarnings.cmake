# Warnings for the project's own targets; third-party headers come in as system includes.
add_library(talvoro_warnings INTERFACE)
target_compile_options(talvoro_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough>
  # The lock annotations of platform/core/guarded.hpp (and, with
  # _LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS, libc++'s own mutexes); GCC has no such check.
  $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>
  $<$<AND:$<CXX_COMPILER_ID:GNU,Clang>,$<BOOL:${TALVORO_WERROR}>>:-Werror>)

# talvoro_target(<target>): the project's standard settings for one of its own targets.
function(talvoro_target target)
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_link_libraries(${target} PRIVATE talvoro_warnings)
endfunction()
