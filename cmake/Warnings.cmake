# Every target of ours compiles with these warnings. They become errors where we control the
# compiler (./dev and CI configure with -DCMAKE_COMPILE_WARNING_AS_ERROR=ON); a plain
# `cmake -B build` with another compiler or build type still builds.
# Designated initialisers that rely on member defaults are the house style, so
# missing-field-initializers stays quiet.
function(veilbrook_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  # GCC before 13 reports -Wrestrict on std::string operations inlined at -O2 and above
  # where no overlapping copy exists.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# Shadowing and narrowing conversions, for the targets whose code is clean of them. GCC only:
# clang's -Wconversion also reports every sign conversion.
function(veilbrook_strict_warnings target)
  veilbrook_warnings(${target})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow -Wconversion)
  endif()
endfunction()
