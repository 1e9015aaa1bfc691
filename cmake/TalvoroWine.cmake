# Runs the Windows build's tests under Wine.
#
#   include(TalvoroWine)
#
# Sets CMAKE_CROSSCOMPILING_EMULATOR to a wrapper script in the build tree
# (wine/talvoro-wine) before any test target exists, so that every add_test of
# a target runs that target under Wine. The wrapper gives Wine the MinGW-w64
# runtime DLLs (WINEPATH), silences Wine's own diagnostics (WINEDEBUG=-all;
# TALVORO_WINEDEBUG overrides it when debugging) and uses a private prefix in
# the build tree. The prefix is created here, once: tests started in parallel
# on a prefix that does not exist yet race to create it. It uses Wine's null
# graphics driver, with which top-level windows work without a display, and no
# crash debugger. Delete <build>/wine/prefix to have it made afresh.
#
# Wine is called as /usr/lib/wine/wine64: Debian's "wine" wrapper looks for the
# 32-bit half first and prints a note about it.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
  return()
endif()

find_program(TALVORO_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TALVORO_WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TALVORO_WINE64 OR NOT TALVORO_WINESERVER)
  message(FATAL_ERROR "The Windows tests run under Wine, but /usr/lib/wine/wine64 or wineserver is missing: install Debian's wine and wine64 (scripts/setup), or configure with -DTALVORO_BUILD_TESTS=OFF")
endif()

# The directories of the runtime DLLs, as the compiler itself finds them.
set(TALVORO_WINE_PATH "")
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    set(found "${CMAKE_FIND_ROOT_PATH}/lib/${dll}")
  endif()
  if(NOT EXISTS "${found}")
    message(FATAL_ERROR "The MinGW-w64 runtime ${dll} is not found (Debian's gcc-mingw-w64-x86-64-posix-runtime)")
  endif()
  get_filename_component(dir "${found}" DIRECTORY)
  list(APPEND TALVORO_WINE_PATH "${dir}")
endforeach()
# A CMake list is already what WINEPATH wants: directories separated by ";".
list(REMOVE_DUPLICATES TALVORO_WINE_PATH)

set(TALVORO_WINE_DIR "${CMAKE_BINARY_DIR}/wine")
set(TALVORO_WINE_PREFIX "${TALVORO_WINE_DIR}/prefix")
set(TALVORO_WINE_RUN "${TALVORO_WINE_DIR}/talvoro-wine")
configure_file("${CMAKE_CURRENT_LIST_DIR}/talvoro-wine.in" "${TALVORO_WINE_RUN}"
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# talvoro_wine_step(<description> <program and arguments>...): one step of the
# prefix set-up, then waiting until this prefix's wineserver has finished, so
# that the next step (or the first test) sees everything written.
function(talvoro_wine_step what)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "WINEPREFIX=${TALVORO_WINE_PREFIX}" WINEDEBUG=-all
            "WINEDLLOVERRIDES=mscoree=;mshtml=" "${TALVORO_WINE64}" ${ARGN}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "WINEPREFIX=${TALVORO_WINE_PREFIX}"
                          "${TALVORO_WINESERVER}" -w)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Wine prefix ${TALVORO_WINE_PREFIX}: ${what} failed (${result}): ${errors}")
  endif()
endfunction()

set(_talvoro_wine_stamp "${TALVORO_WINE_PREFIX}/.talvoro-prefix-ready")
if(NOT EXISTS "${_talvoro_wine_stamp}")
  message(STATUS "Creating the Wine prefix for the tests: ${TALVORO_WINE_PREFIX}")
  file(REMOVE_RECURSE "${TALVORO_WINE_PREFIX}")
  # Mono and Gecko are left out (the DLL overrides): the tests need neither,
  # and their installers would ask.
  talvoro_wine_step("wineboot -i" wineboot -i)
  talvoro_wine_step("the null graphics driver"
                    reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f)
  # A program that crashes would start Wine's debugger (winedbg --auto), which
  # can keep the test waiting until its timeout. A debugger that does not exist
  # cannot start, so the crash ends the program at once and the test fails.
  talvoro_wine_step("no crash debugger"
                    reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug"
                        /v Debugger /d talvoro-no-crash-debugger.exe /f)
  file(TOUCH "${_talvoro_wine_stamp}")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR "${TALVORO_WINE_RUN}")

# The tests' Wine session, a CTest fixture: talvoro_add_test makes every test
# require it, and CTest adds these two to any selection of such tests.
set(TALVORO_WINE_SESSION "${TALVORO_WINE_DIR}/talvoro-wine-session")
configure_file("${CMAKE_CURRENT_LIST_DIR}/talvoro-wine-session.in" "${TALVORO_WINE_SESSION}"
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(TALVORO_BUILD_TESTS)
  # The program that holds the session's desktop (talvoro-wine-desktop.cpp).
  add_executable(talvoro_wine_desktop "${CMAKE_CURRENT_LIST_DIR}/talvoro-wine-desktop.cpp")
  talvoro_target(talvoro_wine_desktop)
  target_include_directories(talvoro_wine_desktop PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(talvoro_wine_desktop PRIVATE talvoro_platform_log)
  add_test(NAME wine_session_start
           COMMAND "${TALVORO_WINE_SESSION}" start "$<TARGET_FILE:talvoro_wine_desktop>")
  add_test(NAME wine_session_stop COMMAND "${TALVORO_WINE_SESSION}" stop)
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine LABELS windows TIMEOUT 120)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows TIMEOUT 120)
endif()
