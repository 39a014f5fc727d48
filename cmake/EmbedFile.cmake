# halvix_embed_file(TARGET SYMBOL INPUT): adds to TARGET a source that defines
#   extern "C" const unsigned char SYMBOL[]; extern "C" const unsigned char SYMBOL_end[];
# holding the bytes of INPUT (via .incbin, so large blobs cost no compile time).
# The object is rebuilt whenever INPUT changes.
function(halvix_embed_file target symbol input)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp")
  file(WRITE "${out}.in"
"// Generated: the bytes of ${input}.\n\
__asm__(\".section .rodata\\n\"\n\
        \".global ${symbol}\\n\"\n\
        \".balign 16\\n\"\n\
        \"${symbol}:\\n\"\n\
        \".incbin \\\"${input}\\\"\\n\"\n\
        \".global ${symbol}_end\\n\"\n\
        \"${symbol}_end:\\n\"\n\
        \".byte 0\\n\"\n\
        \".previous\\n\");\n")
  configure_file("${out}.in" "${out}" COPYONLY)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${input}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
