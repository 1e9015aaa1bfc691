# GoogleTest built from source for builds that cannot use Debian's libgtest-dev.
#
#   include(TalvoroGTestFromSource)
#
# Debian's libgtest-dev is built for the build machine with libstdc++. Two kinds
# of build need their own copy:
# - a MinGW-w64 cross build (the Windows tests), built with the same toolchain file;
# - a build against libc++ (the clang presets): a library built with libstdc++
#   does not link with code built against libc++ (std:: types differ), so
#   GoogleTest is built with the same compilers and flags (sanitizers included).
# The copy is configured from Debian's GoogleTest sources (/usr/src/googletest,
# package googletest) and installed into the build tree once, at configure time
# (about half a minute); then find_package(GTest) finds that copy. A GTest_DIR
# given on the command line is left alone.
include_guard(GLOBAL)

if(GTest_DIR)
  return()
endif()
include(TalvoroLibcxx)
if(NOT CMAKE_CROSSCOMPILING AND NOT TALVORO_USES_LIBCXX)
  return()
endif()

set(TALVORO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
set(_talvoro_gtest_prefix "${CMAKE_BINARY_DIR}/_deps/googletest")
set(_talvoro_gtest_build "${CMAKE_BINARY_DIR}/_deps/googletest-build")
set(_talvoro_gtest_config "${_talvoro_gtest_prefix}/lib/cmake/GTest/GTestConfig.cmake")
if(CMAKE_CROSSCOMPILING)
  set(_talvoro_gtest_for "${CMAKE_SYSTEM_NAME}")
else()
  set(_talvoro_gtest_for "libc++")
endif()

if(NOT EXISTS "${_talvoro_gtest_config}")
  if(NOT EXISTS "${TALVORO_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources are missing at ${TALVORO_GTEST_SOURCE_DIR}: install Debian's googletest (scripts/setup)")
  endif()
  message(STATUS "Building GoogleTest for ${_talvoro_gtest_for} from ${TALVORO_GTEST_SOURCE_DIR}")
  set(_talvoro_gtest_args
      -S "${TALVORO_GTEST_SOURCE_DIR}" -B "${_talvoro_gtest_build}" -G "${CMAKE_GENERATOR}"
      -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_INSTALL_PREFIX=${_talvoro_gtest_prefix}"
      -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON)
  if(CMAKE_CROSSCOMPILING)
    list(APPEND _talvoro_gtest_args "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
  else()
    foreach(_var IN ITEMS CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_C_FLAGS CMAKE_CXX_FLAGS
                          CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS)
      list(APPEND _talvoro_gtest_args "-D${_var}=${${_var}}")
    endforeach()
  endif()
  foreach(_launcher IN ITEMS CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
    if(${_launcher})
      list(APPEND _talvoro_gtest_args "-D${_launcher}=${${_launcher}}")
    endif()
  endforeach()
  foreach(_step IN ITEMS configure build)
    if(_step STREQUAL "configure")
      set(_command "${CMAKE_COMMAND}" ${_talvoro_gtest_args})
    else()
      set(_command "${CMAKE_COMMAND}" --build "${_talvoro_gtest_build}" --target install)
    endif()
    execute_process(COMMAND ${_command} RESULT_VARIABLE _result OUTPUT_VARIABLE _output
                    ERROR_VARIABLE _output)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "GoogleTest for ${_talvoro_gtest_for}: the ${_step} step failed:\n${_output}")
    endif()
  endforeach()
endif()
set(GTest_DIR "${_talvoro_gtest_prefix}/lib/cmake/GTest" CACHE PATH
    "GoogleTest built for the target by this build")
