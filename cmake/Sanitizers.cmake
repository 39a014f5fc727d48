# One interface target for the sanitizer builds (HALVIX_SANITIZE=address,undefined or thread).
add_library(halvix_sanitizers INTERFACE)
if(HALVIX_SANITIZE)
  target_compile_options(halvix_sanitizers INTERFACE -fsanitize=${HALVIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(halvix_sanitizers INTERFACE -fsanitize=${HALVIX_SANITIZE})
endif()
