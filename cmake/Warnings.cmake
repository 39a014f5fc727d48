# One interface target that every project target links for its warnings.
add_library(halvix_warnings INTERFACE)
target_compile_options(halvix_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${HALVIX_WERROR}>:-Werror>)
