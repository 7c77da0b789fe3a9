# The compiler warnings of every target, main build and fuzz build alike: link `ht4730_warnings` PRIVATE.
# HT4730_WERROR turns them into errors.
if(TARGET ht4730_warnings)
  return()
endif()

add_library(ht4730_warnings INTERFACE)
target_compile_options(ht4730_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(HT4730_WERROR)
  target_compile_options(ht4730_warnings INTERFACE -Werror)
endif()
