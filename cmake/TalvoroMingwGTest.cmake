# GoogleTest for a MinGW-w64 cross build.
#
#   include(TalvoroMingwGTest)
#
# Debian's libgtest-dev is built for the build machine; the Windows tests need
# GoogleTest built with the cross compiler. It is configured from Debian's
# GoogleTest sources (/usr/src/googletest, package googletest) with the same
# toolchain file and installed into the build tree once, at configure time
# (about half a minute); then find_package(GTest) finds that copy. A GTest_DIR
# given on the command line is left alone.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING OR GTest_DIR)
  return()
endif()

set(TALVORO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
set(_talvoro_gtest_prefix "${CMAKE_BINARY_DIR}/_deps/googletest")
set(_talvoro_gtest_build "${CMAKE_BINARY_DIR}/_deps/googletest-build")
set(_talvoro_gtest_config "${_talvoro_gtest_prefix}/lib/cmake/GTest/GTestConfig.cmake")

if(NOT EXISTS "${_talvoro_gtest_config}")
  if(NOT EXISTS "${TALVORO_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources are missing at ${TALVORO_GTEST_SOURCE_DIR}: install Debian's googletest (scripts/setup)")
  endif()
  message(STATUS "Building GoogleTest for ${CMAKE_SYSTEM_NAME} from ${TALVORO_GTEST_SOURCE_DIR}")
  set(_talvoro_gtest_args
      -S "${TALVORO_GTEST_SOURCE_DIR}" -B "${_talvoro_gtest_build}" -G "${CMAKE_GENERATOR}"
      "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
      -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_INSTALL_PREFIX=${_talvoro_gtest_prefix}"
      -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON)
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
      message(FATAL_ERROR "GoogleTest for ${CMAKE_SYSTEM_NAME}: the ${_step} step failed:\n${_output}")
    endif()
  endforeach()
endif()
set(GTest_DIR "${_talvoro_gtest_prefix}/lib/cmake/GTest" CACHE PATH
    "GoogleTest built for the target by this build")
