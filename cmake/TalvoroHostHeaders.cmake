# Header-only libraries from the build machine for a cross build.
#
#   include(TalvoroHostHeaders)
#
# nlohmann-json is header-only, but Debian's CMake package for it points at
# /usr/include, which must never reach the MinGW-w64 compiler (glibc headers
# would shadow the target's). A copy of its headers and package files in the
# build tree has an include directory of its own; nlohmann_json_DIR points at it.
# An nlohmann_json_DIR given on the command line is left alone.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING OR nlohmann_json_DIR)
  return()
endif()

set(_talvoro_host_headers "${CMAKE_BINARY_DIR}/_deps/host-headers")
foreach(_required IN ITEMS /usr/include/nlohmann/json.hpp
                           /usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake)
  if(NOT EXISTS "${_required}")
    message(FATAL_ERROR "${_required} is missing: install Debian's nlohmann-json3-dev (scripts/setup)")
  endif()
endforeach()
file(COPY /usr/include/nlohmann DESTINATION "${_talvoro_host_headers}/include")
file(COPY /usr/share/cmake/nlohmann_json DESTINATION "${_talvoro_host_headers}/share/cmake")
set(nlohmann_json_DIR "${_talvoro_host_headers}/share/cmake/nlohmann_json" CACHE PATH
    "nlohmann-json's CMake package (a copy outside /usr for the cross build)")
