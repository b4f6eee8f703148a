# TESSIVO_SANITIZE names the sanitizers as -fsanitize= takes them ("address,undefined", "thread");
# tessivo_sanitizers carries them to the library and to the test programs that link it. The
# stand-in encoder stays uninstrumented, as FFmpeg is: both are children, not the library.
set(TESSIVO_SANITIZE "" CACHE STRING
  "Sanitizers for the library and its tests, as -fsanitize= takes them; empty for none")

add_library(tessivo_sanitizers INTERFACE)
if(TESSIVO_BUILD_FUZZERS)
  # Coverage for libFuzzer to steer by, in the library's code as in the fuzz targets'.
  target_compile_options(tessivo_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(TESSIVO_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TESSIVO_SANITIZE is meant for clang (found ${CMAKE_CXX_COMPILER_ID})")
  endif()
  # Every report ends the program with an error, UBSan's too, so that no report passes a test.
  # The library's asserts stay in, whatever the build type: they guard the same buffers.
  target_compile_options(tessivo_sanitizers INTERFACE
    -fsanitize=${TESSIVO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -UNDEBUG)
  # The runtime is linked statically into each program, never into the library, which finds it
  # in the program at load time (see src/CMakeLists.txt).
  target_link_options(tessivo_sanitizers INTERFACE -fsanitize=${TESSIVO_SANITIZE})
  if(TESSIVO_SANITIZE MATCHES "thread")
    # clang adds TSan's C++ half to every C++ link, and that half is only an operator new and
    # delete that clash with a program's own (the out-of-memory tests replace them). Linked by
    # the C driver, a program gets TSan without it; TSan still sees every block through malloc.
    target_link_options(tessivo_sanitizers INTERFACE $<$<LINK_LANGUAGE:CXX>:--driver-mode=gcc>)
    target_link_libraries(tessivo_sanitizers INTERFACE stdc++ m)
  else()
    # The library's UBSan checks call into the runtime's C++ half, which clang adds only to C++
    # links: a C program linked against the library asks for it.
    target_link_options(tessivo_sanitizers INTERFACE
      $<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime>)
    target_link_libraries(tessivo_sanitizers INTERFACE $<$<LINK_LANGUAGE:C>:stdc++>)
  endif()
endif()
