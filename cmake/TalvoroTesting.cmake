# talvoro_add_test(NAME n LABELS l... SOURCES s... LIBS lib... [ENV k=v...] [TIMEOUT s] [NO_MAIN])
# One GoogleTest executable, registered as one CTest test with the given labels.
# In a Windows build every test also carries the label "windows" (ctest -L windows)
# and runs under the cross-compiling emulator (Wine, cmake/TalvoroWine.cmake).
function(talvoro_add_test)
  cmake_parse_arguments(T "NO_MAIN" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  talvoro_target(${T_NAME})
  if(T_NO_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  if(WIN32)
    list(APPEND T_LABELS windows)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(TALVORO_WINE_SESSION)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# talvoro_replaces_operator_new(<target>): <target> defines the global operator
# new/delete itself. clang links a sanitizer's static runtime whole, its
# operator new included, so such a target takes the runtime's shared library
# instead (found through an rpath), as GCC's sanitizers always do.
function(talvoro_replaces_operator_new target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                  OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_link_options(${target} PRIVATE -shared-libsan "LINKER:-rpath,${runtime_dir}")
endfunction()
