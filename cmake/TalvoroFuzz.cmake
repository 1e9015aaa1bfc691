# talvoro_fuzzer_link(<target>): links <target> as a libFuzzer executable.
#
# Debian's libFuzzer runtime (libclang_rt.fuzzer) is built against libstdc++;
# in a libc++ build (the fuzz preset) that library is named explicitly. The
# two standard libraries do not meet: libFuzzer keeps its std:: types to itself.
include_guard(GLOBAL)
include(TalvoroLibcxx)

function(talvoro_fuzzer_link target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined
                                           -fno-sanitize-recover=undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  if(TALVORO_USES_LIBCXX)
    # Given to the linker itself: the driver would turn -lstdc++ into -lc++.
    target_link_libraries(${target} PRIVATE "-Wl,-lstdc++")
  endif()
endfunction()
