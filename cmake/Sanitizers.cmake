# VEILBROOK_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.
option(VEILBROOK_SANITIZE "Build with ASan and UBSan" OFF)
if(VEILBROOK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# VEILBROOK_TSAN=ON builds everything with ThreadSanitizer (not combinable with the above).
option(VEILBROOK_TSAN "Build with ThreadSanitizer" OFF)
if(VEILBROOK_TSAN)
  if(VEILBROOK_SANITIZE)
    message(FATAL_ERROR "VEILBROOK_TSAN and VEILBROOK_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# VEILBROOK_FUZZ=ON (clang only) instruments everything for libFuzzer's coverage, with ASan and
# UBSan, and builds the fuzz targets of tests/Fuzz.
option(VEILBROOK_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(VEILBROOK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VEILBROOK_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(VEILBROOK_TSAN)
    message(FATAL_ERROR "VEILBROOK_FUZZ and VEILBROOK_TSAN cannot be combined")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
