# Sanitized builds: every object of the project is instrumented, the system libraries are not.
# Run them through scripts/test (--sanitize, --tsan), which gives the runtimes their options.
if(VINDLE_SANITIZE AND VINDLE_TSAN)
  message(FATAL_ERROR "VINDLE_SANITIZE and VINDLE_TSAN cannot be combined: use two build folders")
endif()

if(VINDLE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VINDLE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# libFuzzer: every object is instrumented for coverage; only the fuzz targets get libFuzzer's main.
# Undefined behaviour ends the run like a crash, so the fuzzer saves the input that caused it.
if(VINDLE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VINDLE_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
