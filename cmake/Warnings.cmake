# Every target of ours compiles with warnings as errors. Designated initialisers that rely on
# member defaults are the house style, so missing-field-initializers stays quiet.
function(veilbrook_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
endfunction()
