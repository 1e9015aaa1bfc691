# The generated context and the Windows resources of the shell.
#
#   include(TalvoroContext)
#
#   talvoro_add_context(<target> [OVERLAY <file>])
#     A static library <target> (alias talvoro::<name> for a target named
#     talvoro_<name>) holding the source that tools/gen_context.py writes from
#     talvoro.conf.json, capabilities/, the permission catalogue and
#     icons/32x32.png, for the web app origin TALVORO_APP_URL. It defines
#     generated::make_generated_context, EMBEDDED_CONFIG and CONFIG_FILE_NAME.
#     OVERLAY (JSON, a path relative to the calling CMakeLists' folder or
#     absolute; empty means none) is merged into the generated context only:
#     the variant then carries a deliberately mismatched identity.
#
#   talvoro_add_windows_resources(<target>)
#     On Windows, compiles desktop/windows/talvoro.rc (icon, version
#     information, manifest) into the executable <target>; elsewhere nothing.
include_guard(GLOBAL)

get_filename_component(TALVORO_CONTEXT_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT Python3_EXECUTABLE)
  find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
endif()

if(WIN32)
  # The resource compiler (windres with MinGW-w64); only possible at file scope.
  enable_language(RC)
endif()

set(TALVORO_CONTEXT_PERMISSION_DIRS
    "${TALVORO_CONTEXT_ROOT}/permissions"
    "${TALVORO_CONTEXT_ROOT}/platform/permissions"
    "${TALVORO_CONTEXT_ROOT}/plugins/talvoro-push/permissions")

function(talvoro_add_context target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OVERLAY" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "talvoro_add_context(${target}): unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED TALVORO_APP_URL OR TALVORO_APP_URL STREQUAL "")
    message(FATAL_ERROR "talvoro_add_context(${target}): TALVORO_APP_URL is not set")
  endif()

  set(root "${TALVORO_CONTEXT_ROOT}")
  set(config "${root}/talvoro.conf.json")
  set(icon "${root}/icons/32x32.png")
  foreach(required IN ITEMS "${config}" "${icon}")
    if(NOT EXISTS "${required}")
      message(FATAL_ERROR "talvoro_add_context(${target}): ${required} is missing"
                          " (icons are made by tools/make_icons.py)")
    endif()
  endforeach()

  # Every input is a dependency, so an edit rebuilds the context; the globs
  # re-run at build time, so an added capability or permission file counts too.
  file(GLOB inputs CONFIGURE_DEPENDS "${root}/capabilities/*.json")
  set(permission_args "")
  foreach(dir IN LISTS TALVORO_CONTEXT_PERMISSION_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.json")
    list(APPEND inputs ${found})
    list(APPEND permission_args --permissions-dir "${dir}")
  endforeach()
  list(APPEND inputs "${config}" "${icon}"
       "${root}/tools/gen_context.py" "${root}/tools/talvoro_png.py")

  set(overlay_args "")
  set(note "")
  if(ARG_OVERLAY)
    get_filename_component(overlay "${ARG_OVERLAY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${overlay}" OR IS_DIRECTORY "${overlay}")
      message(FATAL_ERROR "talvoro_add_context(${target}): overlay ${overlay} does not exist")
    endif()
    set(overlay_args --overlay "${overlay}")
    list(APPEND inputs "${overlay}")
    get_filename_component(overlay_name "${overlay}" NAME)
    set(note " with overlay ${overlay_name} (identity deliberately mismatched)")
    message(STATUS "${target}: generated context with overlay ${overlay}")
  endif()

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(source "${out_dir}/generated_context.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${Python3_EXECUTABLE}" "${root}/tools/gen_context.py"
            --config "${config}"
            --capabilities-dir "${root}/capabilities"
            ${permission_args}
            --icon "${icon}"
            --app-url "${TALVORO_APP_URL}"
            ${overlay_args}
            --out "${source}"
            --depfile "${out_dir}/generated_context.d"
    DEPENDS ${inputs}
    DEPFILE "${out_dir}/generated_context.d"
    COMMENT "Generating the context of ${target} for ${TALVORO_APP_URL}${note}"
    VERBATIM)

  add_library(${target} STATIC "${source}")
  if(target MATCHES "^talvoro_(.+)$")
    add_library(talvoro::${CMAKE_MATCH_1} ALIAS ${target})
  endif()
  if(COMMAND talvoro_target)
    talvoro_target(${target})
  endif()
  target_link_libraries(${target} PUBLIC talvoro::platform_core)
endfunction()

function(talvoro_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  set(root "${TALVORO_CONTEXT_ROOT}")
  set(rc "${root}/desktop/windows/talvoro.rc")
  target_sources(${target} PRIVATE "${rc}")
  # The version resource's names and version (packaging/settings.py: the
  # configuration and the packaging settings, TALVORO_PUBLISHER and the like).
  set(header_dir "${CMAKE_BINARY_DIR}/talvoro_resources")
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${root}/packaging/settings.py"
                          rc-header "${header_dir}/talvoro_version.h"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packaging/settings.py could not write the version resource's header")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${root}/talvoro.conf.json" "${root}/packaging/settings.py")
  # The resource script names its files relative to the repository root.
  set_property(SOURCE "${rc}" APPEND PROPERTY INCLUDE_DIRECTORIES "${root}" "${header_dir}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS
               "${root}/icons/icon.ico" "${root}/desktop/windows/talvoro.manifest")
endfunction()
