# Tests that clang's thread-safety analysis is on in this build (clang only).
#
#   include(TalvoroThreadSafetyCheck)   # after enable_testing() and TalvoroWarnings
#
# cmake/checks/thread_safety_check.cpp is built with the project's own flags
# (talvoro_target) three ways: as written, it must compile and run; with a read
# of guarded data outside the lock, once on platform::Mutex and once on
# std::mutex, the build of that object must fail with the analysis's
# diagnostic. The wrong variants are left out of the normal build; their tests
# build them. The std::mutex variant needs libc++'s own annotations
# (_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS) and is registered only where they are on.
include_guard(GLOBAL)

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT TALVORO_WERROR)
  return()
endif()

set(_check_source ${CMAKE_CURRENT_LIST_DIR}/checks/thread_safety_check.cpp)
add_executable(thread_safety_check ${_check_source})
talvoro_target(thread_safety_check)
target_include_directories(thread_safety_check PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME thread_safety_accepts_guarded_use COMMAND thread_safety_check)
set_tests_properties(thread_safety_accepts_guarded_use PROPERTIES LABELS unit)

set(_wrong_uses platform_mutex)
if(CMAKE_CXX_FLAGS MATCHES "_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS")
  list(APPEND _wrong_uses std_mutex)
endif()
set(_variant 0)
foreach(_wrong IN LISTS _wrong_uses)
  math(EXPR _variant "${_variant} + 1")
  set(_target thread_safety_wrong_${_wrong})
  add_library(${_target} OBJECT EXCLUDE_FROM_ALL ${_check_source})
  talvoro_target(${_target})
  target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${_target} PRIVATE TALVORO_WRONG_LOCK_USE=${_variant})
  add_test(NAME thread_safety_rejects_unlocked_read_${_wrong}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${_target})
  # The diagnostic itself, not merely a failed build, makes the test pass.
  set_tests_properties(thread_safety_rejects_unlocked_read_${_wrong} PROPERTIES
    LABELS unit
    PASS_REGULAR_EXPRESSION "reading variable 'value_' requires holding mutex 'mutex_'.*-Werror,-Wthread-safety")
endforeach()
