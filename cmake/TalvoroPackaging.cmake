# Tests of the installable packages that scripts/package builds.
#
#   package_checks             label unit: the packaging steps refuse a build
#                              without the guard module, a sanitizer build, an
#                              incomplete Windows dist directory
#   package_deb                label package: builds the .deb for the e2e fixture
#                              origin, installs it on this machine (root), opens
#                              talvoro:// through the desktop, purges it
#   package_deb_release        label package: lintian, hardening-check, AppStream
#                              and desktop-entry validation of that .deb, and the
#                              same bytes when it is made again
#   package_windows_installer  label windows: the NSIS installer and the MSI under
#                              Wine, signed with a throw-away certificate, made
#                              from a stand-in dist directory unless
#                              TALVORO_WINDOWS_DIST names the real one
if(NOT TALVORO_BUILD_TESTS OR WIN32)
  return()
endif()

set(_talvoro_packaging_tests ${PROJECT_SOURCE_DIR}/tests/packaging)

add_test(NAME package_checks
         COMMAND ${Python3_EXECUTABLE} ${_talvoro_packaging_tests}/test_package_checks.py)
set_tests_properties(package_checks PROPERTIES LABELS unit TIMEOUT 600
                     ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

# The installed shell loads the fixture web app of the e2e tests, on its fixed
# port: the same prerequisites and the same lock as those tests.
if(TARGET talvoro_platform_gtk AND TALVORO_E2E_APP_URL STREQUAL "http://127.0.0.1:47813")
  add_test(NAME package_deb COMMAND ${Python3_EXECUTABLE} ${_talvoro_packaging_tests}/test_deb.py)
  set_tests_properties(package_deb PROPERTIES
    LABELS package
    RESOURCE_LOCK "e2e_display_port;package_linux_tree"
    TIMEOUT 2400
    ENVIRONMENT "TALVORO_PACKAGE_BUILD_DIR=${CMAKE_BINARY_DIR}/package-linux;TALVORO_PACKAGE_OUT=${CMAKE_BINARY_DIR}/package-out;PYTHONDONTWRITEBYTECODE=1")
  # The same build tree and package: after package_deb, never beside it; it
  # needs no display, so the e2e tests may run meanwhile.
  add_test(NAME package_deb_release
           COMMAND ${Python3_EXECUTABLE} ${_talvoro_packaging_tests}/test_deb_release.py)
  set_tests_properties(package_deb_release PROPERTIES
    LABELS package
    DEPENDS package_deb
    RESOURCE_LOCK package_linux_tree
    TIMEOUT 2400
    ENVIRONMENT "TALVORO_PACKAGE_BUILD_DIR=${CMAKE_BINARY_DIR}/package-linux;TALVORO_PACKAGE_OUT=${CMAKE_BINARY_DIR}/package-out;PYTHONDONTWRITEBYTECODE=1")
endif()

# TALVORO_WINDOWS_DIST in ctest's environment reaches the test as it is.
add_test(NAME package_windows_installer
         COMMAND ${Python3_EXECUTABLE} ${_talvoro_packaging_tests}/test_nsis.py)
set_tests_properties(package_windows_installer PROPERTIES
  LABELS windows
  TIMEOUT 900
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
